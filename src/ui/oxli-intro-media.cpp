/*
 * Loads one chosen picture, SVG or video in a chain of asynchronous steps, then plays, times and
 * draws it for a host. The constructor queries the file's type; images are read whole and decoded,
 * with SVG tried first where the type says so, and everything else goes to a GTK media stream.
 * Each route ends in fail() or become_ready(), which leave the loading state and emit "loaded".
 * From then on the host's calls work on the shared paintable, which is a frame's texture, the SVG
 * or the stream itself. Animated pictures move only by the time the host passes in, while streams
 * and SVGs that can animate run on their own once played.
 */
#include "config.h"

#include "oxli-intro-media-private.h"

#include "oxli-animation.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gi18n.h>

#if !GTK_CHECK_VERSION(4, 22, 0)
#include <librsvg/rsvg.h>
#endif

#include <algorithm>
#include <cmath>

/* Logs without a domain, as every desktop widget does. */

namespace
{

// Holds for files typed as images, which are read whole into memory. Other files are streamed and
// may be larger.
constexpr goffset max_picture_size = 64 * 1024 * 1024;
/* Animations run from a fixed time, so that positions are plain offsets. */
constexpr gint64 iter_base_usec = 1000 * G_USEC_PER_SEC;
// How long media other than a stream lasts when it does not loop and has no known duration.
constexpr gint64 still_length_usec = 3 * G_USEC_PER_SEC;
// Slack on top of a stream's own length, so that a stream that stalls still counts as ended at
// some point.
constexpr gint64 video_grace_usec = 5 * G_USEC_PER_SEC;
// The limit for a stream that reports no duration.
constexpr gint64 unknown_video_length_usec = 60 * G_USEC_PER_SEC;
// The nominal height given to an SVG without a size of its own. Only the proportions matter, as
// the scale divides it out again: a ratio of 2 gives 960 by 480, which in a window of 1920 by 1080
// is scaled by 2 to 1920 by 960.
constexpr double svg_box = 480;

} // namespace

#if !GTK_CHECK_VERSION(4, 22, 0)

/* The toolkit only draws SVG as a paintable from 4.22 on. Until then this
 * stands in for it: a still of the document's first state, drawn at the size
 * it is shown at so that it stays sharp. */

#define OXLI_TYPE_SVG_PAINTABLE (oxli_svg_paintable_get_type ())
G_DECLARE_FINAL_TYPE (OxliSvgPaintable, oxli_svg_paintable, OXLI, SVG_PAINTABLE, GObject)

struct _OxliSvgPaintable
{
  GObject parent_instance;

  // Owned; svg_new() hands its reference over.
  RsvgHandle *handle;
  // Width and height stay 0 when the document states no usable size, which tells
  // oxli_intro_media_snapshot() to go by the ratio instead.
  int width;
  int height;
  // Width over height, or 0 when neither a size nor a view box gives one.
  double ratio;
  /* The drawing at the last size asked for. */
  GskRenderNode *node;
  // The size @node was drawn for. It is compared exactly, so any resize draws the document anew.
  double node_width;
  double node_height;
};

static void oxli_svg_paintable_iface_init (GdkPaintableInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (OxliSvgPaintable, oxli_svg_paintable, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (GDK_TYPE_PAINTABLE,
                                                      oxli_svg_paintable_iface_init))

static void
oxli_svg_paintable_snapshot (GdkPaintable *paintable, GdkSnapshot *snapshot, double width,
                             double height)
{
  auto *self = OXLI_SVG_PAINTABLE (paintable);

  if (width <= 0 || height <= 0)
    return;

  // Rendering an SVG is costly and this runs whenever the widget is drawn, so the node is reused
  // until the size changes.
  if (self->node == nullptr || self->node_width != width || self->node_height != height)
    {
      g_autoptr (GtkSnapshot) inner = gtk_snapshot_new ();
      graphene_rect_t bounds = { { 0, 0 }, { float (width), float (height) } };
      cairo_t *cr = gtk_snapshot_append_cairo (inner, &bounds);
      RsvgRectangle viewport = { 0, 0, width, height };
      g_autoptr (GError) error = nullptr;
      // A failure is only logged. Whatever was drawn up to then is kept as the node, so the same
      // size is not tried again on the next frame.
      if (!rsvg_handle_render_document (self->handle, cr, &viewport, &error))
        g_debug ("Cannot draw an SVG: %s", error->message);
      // The context writes into the node, so it has to be finished before the node is taken from
      // the snapshot below.
      cairo_destroy (cr);

      g_clear_pointer (&self->node, gsk_render_node_unref);
      // Freeing to a node consumes the snapshot. Without the steal, the automatic cleanup would
      // release it a second time.
      self->node
          = gtk_snapshot_free_to_node (static_cast<GtkSnapshot *> (g_steal_pointer (&inner)));
      self->node_width = width;
      self->node_height = height;
    }

  if (self->node != nullptr)
    gtk_snapshot_append_node (GTK_SNAPSHOT (snapshot), self->node);
}

static int
oxli_svg_paintable_get_intrinsic_width (GdkPaintable *paintable)
{
  return OXLI_SVG_PAINTABLE (paintable)->width;
}

static int
oxli_svg_paintable_get_intrinsic_height (GdkPaintable *paintable)
{
  return OXLI_SVG_PAINTABLE (paintable)->height;
}

static double
oxli_svg_paintable_get_intrinsic_aspect_ratio (GdkPaintable *paintable)
{
  return OXLI_SVG_PAINTABLE (paintable)->ratio;
}

static GdkPaintableFlags
oxli_svg_paintable_get_flags (GdkPaintable *paintable)
{
  // The promise holds because svg_new() fills in the size before anyone else sees the object, and
  // the document is drawn as a still.
  return GdkPaintableFlags (GDK_PAINTABLE_STATIC_CONTENTS | GDK_PAINTABLE_STATIC_SIZE);
}

static void
oxli_svg_paintable_iface_init (GdkPaintableInterface *iface)
{
  iface->snapshot = oxli_svg_paintable_snapshot;
  iface->get_intrinsic_width = oxli_svg_paintable_get_intrinsic_width;
  iface->get_intrinsic_height = oxli_svg_paintable_get_intrinsic_height;
  iface->get_intrinsic_aspect_ratio = oxli_svg_paintable_get_intrinsic_aspect_ratio;
  iface->get_flags = oxli_svg_paintable_get_flags;
}

static void
oxli_svg_paintable_finalize (GObject *object)
{
  auto *self = OXLI_SVG_PAINTABLE (object);

  g_clear_object (&self->handle);
  g_clear_pointer (&self->node, gsk_render_node_unref);

  G_OBJECT_CLASS (oxli_svg_paintable_parent_class)->finalize (object);
}

static void
oxli_svg_paintable_class_init (OxliSvgPaintableClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = oxli_svg_paintable_finalize;
}

static void
oxli_svg_paintable_init (OxliSvgPaintable *self)
{
}

/* NULL when librsvg cannot parse @bytes, which counts as a syntax error. */
static GdkPaintable *
svg_new (GBytes *bytes)
{
  gsize size = 0;
  auto *data = static_cast<const guint8 *> (g_bytes_get_data (bytes, &size));
  g_autoptr (GError) error = nullptr;
  RsvgHandle *handle = rsvg_handle_new_from_data (data, size, &error);
  if (handle == nullptr)
    {
      g_debug ("Not an SVG the toolkit can read: %s", error->message);
      return nullptr;
    }
  // Set before the size is asked for, since lengths in physical units depend on it: one inch
  // becomes 96 pixels.
  rsvg_handle_set_dpi (handle, 96);

  auto *self = OXLI_SVG_PAINTABLE (g_object_new (OXLI_TYPE_SVG_PAINTABLE, nullptr));
  double width = 0, height = 0;
  // The pixel size is rounded up while the ratio keeps the exact values: 100.2 by 50.5 becomes 101
  // by 51 with a ratio of about 1.984.
  if (rsvg_handle_get_intrinsic_size_in_pixels (handle, &width, &height) && width >= 1
      && height >= 1)
    {
      self->width = int (std::ceil (width));
      self->height = int (std::ceil (height));
      self->ratio = width / height;
    }
  else
    {
      // Without a usable size the view box still gives the proportions: one of 200 by 100 sets the
      // ratio to 2 and leaves width and height at 0.
      gboolean has_viewbox = FALSE;
      RsvgRectangle viewbox = {};
      rsvg_handle_get_intrinsic_dimensions (handle, nullptr, nullptr, nullptr, nullptr,
                                            &has_viewbox, &viewbox);
      if (has_viewbox && viewbox.width > 0 && viewbox.height > 0)
        self->ratio = viewbox.width / viewbox.height;
    }
  self->handle = handle;
  return GDK_PAINTABLE (self);
}

/* A still has nothing to start or stop. */
static void
svg_play (GdkPaintable *svg, GtkWidget *widget)
{
}

static void
svg_pause (GdkPaintable *svg)
{
}

#else

// Marks only syntax errors. Other errors reported during loading leave the document in use.
static void
note_syntax_error (GtkSvg *svg, const GError *error, gboolean *syntax_error)
{
  if (g_error_matches (error, GTK_SVG_ERROR, GTK_SVG_ERROR_INVALID_SYNTAX))
    *syntax_error = TRUE;
}

/* NULL when the toolkit reports a syntax error while loading @bytes. */
static GdkPaintable *
svg_new (GBytes *bytes)
{
  g_autoptr (GtkSvg) svg = gtk_svg_new ();
  gboolean syntax_error = FALSE;
  gulong id = g_signal_connect (svg, "error", G_CALLBACK (note_syntax_error), &syntax_error);
  gtk_svg_load_from_bytes (svg, bytes);
  // The handler writes to a local variable, so it must be gone before this function returns.
  g_signal_handler_disconnect (svg, id);
  if (syntax_error)
    return nullptr;
  return GDK_PAINTABLE (g_steal_pointer (&svg));
}

static void
svg_play (GdkPaintable *svg, GtkWidget *widget)
{
  // The SVG takes its time from the widget's frame clock, not from oxli_intro_media_advance(), so
  // the clock has to be set before playing.
  gtk_svg_set_frame_clock (GTK_SVG (svg), gtk_widget_get_frame_clock (widget));
  gtk_svg_play (GTK_SVG (svg));
}

static void
svg_pause (GdkPaintable *svg)
{
  gtk_svg_pause (GTK_SVG (svg));
}

#endif

// Once ready, exactly one of @stream, @svg and @iter is set until dispose, and the functions below
// tell the kind of media by which one it is.
struct _OxliIntroMedia
{
  GObject parent_instance;

  GFile *file;
  gboolean loop;
  gboolean sound;
  // Leaves the loading state once, in fail() or become_ready(), and does not change after that.
  OxliIntroMediaState state;
  char *error;
  GCancellable *cancellable;
  // The file's contents, kept only while loading: animation_loaded() still reads the duration from
  // them after the decoder has finished.
  GBytes *bytes;
  /* The file is typed as SVG: the toolkit's SVG paintable is tried first. */
  gboolean is_svg;
  // The length of one loop, or 0 for a still picture, an unknown length or a video.
  guint duration_ms;
  // Microseconds the host has advanced the player by since it became ready. A looping animated
  // picture wraps it at its length.
  gint64 played;
  // What is drawn now. For a stream or an SVG this is a second reference to the same object; for
  // other pictures it is replaced with each new frame.
  GdkPaintable *paintable;
  GdkPixbufAnimation *animation;
  GdkPixbufAnimationIter *iter;
  GtkMediaStream *stream;
  GdkPaintable *svg;
};

G_DEFINE_FINAL_TYPE (OxliIntroMedia, oxli_intro_media, G_TYPE_OBJECT)

enum
{
  SIGNAL_LOADED,
  N_SIGNALS,
};

static guint signals[N_SIGNALS];

static void
fail (OxliIntroMedia *self, const char *text)
{
  // A stream can report an error long after it became ready. That must not emit "loaded" again;
  // oxli_intro_media_get_ended() reads such an error from the stream itself.
  if (self->state != OXLI_INTRO_MEDIA_LOADING)
    return;

  g_clear_pointer (&self->bytes, g_bytes_unref);
  self->error = g_strdup (text);
  self->state = OXLI_INTRO_MEDIA_FAILED;
  g_autofree char *path = g_file_get_parse_name (self->file);
  g_log (nullptr, G_LOG_LEVEL_MESSAGE, "Cannot play %s: %s", path, text);
  g_signal_emit (self, signals[SIGNAL_LOADED], 0);
}

static void
become_ready (OxliIntroMedia *self)
{
  if (self->state != OXLI_INTRO_MEDIA_LOADING)
    return;

  g_clear_pointer (&self->bytes, g_bytes_unref);
  // The state changes before the signal, so that a handler can ask for it and start playing at
  // once.
  self->state = OXLI_INTRO_MEDIA_READY;
  g_signal_emit (self, signals[SIGNAL_LOADED], 0);
}

/* A cancelled step belongs to a disposed player, which says nothing more. */
static bool
step_failed (OxliIntroMedia *self, GError *error)
{
  if (error == nullptr)
    return false;
  // A cancelled step still returns true, so the callback stops there, but the state remains
  // loading and no signal is sent.
  if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    fail (self, error->message);
  return true;
}

static void
show_frame (OxliIntroMedia *self)
{
  GdkPixbuf *pixbuf = gdk_pixbuf_animation_iter_get_pixbuf (self->iter);
  // The previous texture stays in place when the iterator has no picture to give.
  if (pixbuf == nullptr)
    return;

  gboolean alpha = gdk_pixbuf_get_has_alpha (pixbuf);
  // The pixels are copied because the iterator may reuse its pixbuf for the next frame, while a
  // texture must never change.
  g_autoptr (GBytes) pixels
      = g_bytes_new (gdk_pixbuf_read_pixels (pixbuf), gdk_pixbuf_get_byte_length (pixbuf));
  GdkTexture *texture = gdk_memory_texture_new (
      gdk_pixbuf_get_width (pixbuf), gdk_pixbuf_get_height (pixbuf),
      alpha ? GDK_MEMORY_R8G8B8A8 : GDK_MEMORY_R8G8B8, pixels, gdk_pixbuf_get_rowstride (pixbuf));

  g_clear_object (&self->paintable);
  self->paintable = GDK_PAINTABLE (texture);
}

/* GTimeVal is what gdk-pixbuf's animations still speak. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

static GTimeVal
iter_time (gint64 offset_usec)
{
  // Splits the position into seconds and microseconds: an offset of 1500000 gives 1001500000, that
  // is 1001 seconds and 500000 microseconds.
  gint64 at = iter_base_usec + offset_usec;
  return { glong (at / G_USEC_PER_SEC), glong (at % G_USEC_PER_SEC) };
}

static void
start_iter (OxliIntroMedia *self)
{
  GTimeVal base = iter_time (0);
  // Going back to the beginning is done with a fresh iterator that starts at offset 0.
  g_clear_object (&self->iter);
  self->iter = gdk_pixbuf_animation_get_iter (self->animation, &base);
}

static void
move_iter (OxliIntroMedia *self, gint64 offset_usec)
{
  GTimeVal at = iter_time (offset_usec);
  // A new texture is made only when the iterator reports that the frame may have changed, not on
  // every step.
  if (gdk_pixbuf_animation_iter_advance (self->iter, &at))
    show_frame (self);
}

G_GNUC_END_IGNORE_DEPRECATIONS

static void
animation_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliIntroMedia) self = OXLI_INTRO_MEDIA (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GdkPixbufAnimation) animation
      = gdk_pixbuf_animation_new_from_stream_finish (result, &error);
  if (step_failed (self, error) || self->state != OXLI_INTRO_MEDIA_LOADING)
    return;

  // A still keeps 0, by which oxli_intro_media_advance() leaves it alone and
  // oxli_intro_media_get_ended() uses the fixed length. This has to come before become_ready(),
  // which frees the bytes.
  self->duration_ms = gdk_pixbuf_animation_is_static_image (animation)
                          ? 0
                          : oxli_animation_get_duration (self->bytes);
  self->animation = static_cast<GdkPixbufAnimation *> (g_steal_pointer (&animation));
  start_iter (self);
  // The first frame is in place before "loaded" goes out, so that a handler can already draw.
  show_frame (self);
  become_ready (self);
}

static void
contents_loaded (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliIntroMedia) self = OXLI_INTRO_MEDIA (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GBytes) bytes = g_file_load_bytes_finish (G_FILE (source), result, nullptr, &error);
  if (step_failed (self, error) || self->state != OXLI_INTRO_MEDIA_LOADING)
    return;

  self->bytes = static_cast<GBytes *> (g_steal_pointer (&bytes));

  if (self->is_svg)
    {
      // When the SVG cannot be parsed, control falls through and gdk-pixbuf gets a try at the same
      // bytes.
      g_autoptr (GdkPaintable) svg = svg_new (self->bytes);
      if (svg != nullptr)
        {
          self->duration_ms = oxli_animation_get_duration (self->bytes);
          self->svg = GDK_PAINTABLE (g_object_ref (svg));
          self->paintable = static_cast<GdkPaintable *> (g_steal_pointer (&svg));
          become_ready (self);
          return;
        }
    }

  g_autoptr (GInputStream) stream = g_memory_input_stream_new_from_bytes (self->bytes);
  gdk_pixbuf_animation_new_from_stream_async (stream, self->cancellable, animation_loaded,
                                              g_object_ref (self));
}

// Runs on each change of the stream and once directly. With neither an error nor a prepared stream
// it just waits for the next call; after the outcome is settled, fail() and become_ready() ignore
// it.
static void
check_stream (OxliIntroMedia *self)
{
  const GError *error = gtk_media_stream_get_error (self->stream);
  if (error != nullptr)
    fail (self, error->message);
  else if (gtk_media_stream_is_prepared (self->stream))
    {
      // A file with sound alone can be played but not shown, so it counts as a failure.
      if (gtk_media_stream_has_video (self->stream))
        become_ready (self);
      else
        fail (self, _ ("There is no picture in this file"));
    }
}

static void
info_queried (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (OxliIntroMedia) self = OXLI_INTRO_MEDIA (user_data);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GFileInfo) info = g_file_query_info_finish (G_FILE (source), result, &error);
  if (step_failed (self, error) || self->state != OXLI_INTRO_MEDIA_LOADING)
    return;

  if (g_file_info_get_file_type (info) != G_FILE_TYPE_REGULAR)
    {
      fail (self, _ ("This is not a file"));
      return;
    }

  const char *content_type = g_file_info_get_content_type (info);
  // Whatever is not clearly an image is left to the media stream to accept or refuse: "image/gif"
  // goes on to be read below, "video/webm" or an unknown type goes here.
  if (content_type == nullptr || g_content_type_is_unknown (content_type)
      || !g_str_has_prefix (content_type, "image/"))
    {
      self->stream = gtk_media_file_new_for_file (self->file);
      self->paintable = GDK_PAINTABLE (g_object_ref (self->stream));
      gtk_media_stream_set_loop (self->stream, self->loop);
      gtk_media_stream_set_muted (self->stream, !self->sound);
      // The handlers hold no reference to the player, which is why dispose disconnects them.
      g_signal_connect_swapped (self->stream, "notify::prepared", G_CALLBACK (check_stream), self);
      g_signal_connect_swapped (self->stream, "notify::error", G_CALLBACK (check_stream), self);
      // The signals tell only of changes, so a stream that has already failed or been prepared is
      // caught here.
      check_stream (self);
      return;
    }

  if (g_file_info_get_size (info) > max_picture_size)
    {
      fail (self, _ ("This picture is too large. A video would work."));
      return;
    }

  self->is_svg = g_strcmp0 (content_type, "image/svg+xml") == 0;
  g_file_load_bytes_async (self->file, self->cancellable, contents_loaded, g_object_ref (self));
}

static void
oxli_intro_media_dispose (GObject *object)
{
  auto *self = OXLI_INTRO_MEDIA (object);

  g_cancellable_cancel (self->cancellable);
  if (self->stream != nullptr)
    {
      // Disconnected before the pause, so that nothing the stream does from here on reaches a
      // player being taken down.
      g_signal_handlers_disconnect_by_data (self->stream, self);
      gtk_media_stream_pause (self->stream);
    }
  if (self->svg != nullptr)
    svg_pause (self->svg);

  // Clearing sets the pointers to NULL, so a second dispose finds nothing left to do and a late
  // draw stops at the missing paintable.
  g_clear_object (&self->paintable);
  g_clear_object (&self->iter);
  g_clear_object (&self->animation);
  g_clear_object (&self->stream);
  g_clear_object (&self->svg);

  G_OBJECT_CLASS (oxli_intro_media_parent_class)->dispose (object);
}

static void
oxli_intro_media_finalize (GObject *object)
{
  auto *self = OXLI_INTRO_MEDIA (object);

  g_clear_object (&self->file);
  g_clear_object (&self->cancellable);
  g_clear_pointer (&self->bytes, g_bytes_unref);
  g_free (self->error);

  G_OBJECT_CLASS (oxli_intro_media_parent_class)->finalize (object);
}

static void
oxli_intro_media_class_init (OxliIntroMediaClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->dispose = oxli_intro_media_dispose;
  object_class->finalize = oxli_intro_media_finalize;

  signals[SIGNAL_LOADED] = g_signal_new ("loaded", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
                                         nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void
oxli_intro_media_init (OxliIntroMedia *self)
{
  self->cancellable = g_cancellable_new ();
}

OxliIntroMedia *
oxli_intro_media_new (GFile *file, gboolean loop, gboolean sound)
{
  g_return_val_if_fail (G_IS_FILE (file), nullptr);

  auto *self = OXLI_INTRO_MEDIA (g_object_new (OXLI_TYPE_INTRO_MEDIA, nullptr));
  self->file = G_FILE (g_object_ref (file));
  self->loop = loop;
  self->sound = sound;

  // The pending query holds a reference that info_queried() releases, and the later steps do the
  // same. The result arrives from the main loop, so the caller has time to connect to "loaded"
  // after this returns.
  g_file_query_info_async (file,
                           G_FILE_ATTRIBUTE_STANDARD_TYPE
                           "," G_FILE_ATTRIBUTE_STANDARD_SIZE
                           "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                           G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT, self->cancellable,
                           info_queried, g_object_ref (self));
  return self;
}

OxliIntroMediaState
oxli_intro_media_get_state (OxliIntroMedia *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO_MEDIA (self), OXLI_INTRO_MEDIA_FAILED);

  return self->state;
}

const char *
oxli_intro_media_get_error (OxliIntroMedia *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO_MEDIA (self), nullptr);

  return self->error;
}

void
oxli_intro_media_play (OxliIntroMedia *self, GtkWidget *widget)
{
  g_return_if_fail (OXLI_IS_INTRO_MEDIA (self));
  g_return_if_fail (GTK_IS_WIDGET (widget));
  // Media may be played only after "loaded" with the ready state. Animated pictures need no start,
  // since they move by oxli_intro_media_advance().
  g_return_if_fail (self->state == OXLI_INTRO_MEDIA_READY);

  if (self->stream != nullptr)
    gtk_media_stream_play (self->stream);
  if (self->svg != nullptr)
    svg_play (self->svg, widget);
}

void
oxli_intro_media_pause (OxliIntroMedia *self)
{
  g_return_if_fail (OXLI_IS_INTRO_MEDIA (self));

  if (self->stream != nullptr)
    gtk_media_stream_pause (self->stream);
  if (self->svg != nullptr)
    svg_pause (self->svg);
}

void
oxli_intro_media_set_volume (OxliIntroMedia *self, double volume)
{
  g_return_if_fail (OXLI_IS_INTRO_MEDIA (self));

  // Without sound the stream is muted and its volume is left alone. Values outside 0 to 1 are
  // brought to the nearest end.
  if (self->stream != nullptr && self->sound)
    gtk_media_stream_set_volume (self->stream, std::clamp (volume, 0.0, 1.0));
}

void
oxli_intro_media_advance (OxliIntroMedia *self, gint64 usec)
{
  g_return_if_fail (OXLI_IS_INTRO_MEDIA (self));

  if (self->state != OXLI_INTRO_MEDIA_READY)
    return;

  // Counted for every kind of media, also those that return just below, because
  // oxli_intro_media_get_ended() relies on it.
  self->played += usec;
  if (self->iter == nullptr || self->duration_ms == 0)
    return;

  gint64 length = gint64 (self->duration_ms) * 1000;
  if (self->played >= length)
    {
      if (!self->loop)
        {
          /* Just before the end, so that the last frame stays. */
          move_iter (self, length - 1000);
          return;
        }
      // With a loop of 800 ms, a position of 750 ms and a step of 100 ms give 850 ms, which wraps
      // to 50 ms of the next round. Without looping the same step settles at 799 ms.
      self->played %= length;
      start_iter (self);
      // move_iter() draws only when the frame changes. If the remaining offset still lies in the
      // first frame, the last frame of the old round would stay without this.
      show_frame (self);
    }
  move_iter (self, self->played);
}

gboolean
oxli_intro_media_get_ended (OxliIntroMedia *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO_MEDIA (self), FALSE);

  switch (self->state)
    {
    // A failure counts as an end, so that a host waiting for the end can move on.
    case OXLI_INTRO_MEDIA_FAILED:
      return TRUE;
    case OXLI_INTRO_MEDIA_LOADING:
      return FALSE;
    case OXLI_INTRO_MEDIA_READY:
      break;
    }

  // Looping media ends only by failing to load; the host has to decide when to leave it.
  if (self->loop)
    return FALSE;

  if (self->stream == nullptr)
    {
      // An animated picture of 800 ms ends after 800 ms of steps, a still after 3 seconds.
      gint64 length = self->duration_ms > 0 ? gint64 (self->duration_ms) * 1000 : still_length_usec;
      return self->played >= length;
    }

  if (gtk_media_stream_get_ended (self->stream) || gtk_media_stream_get_error (self->stream))
    return TRUE;
  // The limit in case the stream never reports its end: a video of 10 seconds is given up once
  // more than 15 seconds have been played, one of unknown length after 60.
  gint64 length = gtk_media_stream_get_duration (self->stream);
  return self->played > (length > 0 ? length + video_grace_usec : unknown_video_length_usec);
}

void
oxli_intro_media_snapshot (OxliIntroMedia *self, GtkSnapshot *snapshot, double width, double height)
{
  g_return_if_fail (OXLI_IS_INTRO_MEDIA (self));
  g_return_if_fail (GTK_IS_SNAPSHOT (snapshot));

  if (self->state != OXLI_INTRO_MEDIA_READY || self->paintable == nullptr)
    return;

  // Both are 0 for a paintable without a size of its own. Only an SVG is drawn in that case;
  // anything else is left out.
  double w = gdk_paintable_get_intrinsic_width (self->paintable);
  double h = gdk_paintable_get_intrinsic_height (self->paintable);
  double scale;
  if (w >= 1 && h >= 1)
    {
      // The smaller factor fits the whole picture in without distortion. A picture of 320 by 240
      // in a window of 1280 by 960 would be scaled by 4; being small it gets 2 and is shown at 640
      // by 480.
      scale = std::min (width / w, height / h);
      /* Small pictures are shown at half the size that would fill the
       * window, so that they stay a picture rather than a blur. */
      if (w < 640 && h < 480)
        scale /= 2;
    }
  else if (self->svg != nullptr)
    {
      // An SVG without even a ratio is treated as a square.
      double ratio = gdk_paintable_get_intrinsic_aspect_ratio (self->paintable);
      w = ratio > 0 ? svg_box * ratio : svg_box;
      h = svg_box;
      scale = std::min (width / w, height / h);
    }
  else
    return;

  double shown_width = w * scale;
  double shown_height = h * scale;
  gtk_snapshot_save (snapshot);
  // Centres the picture, leaving equal margins on opposite sides.
  graphene_point_t offset
      = { float ((width - shown_width) / 2), float ((height - shown_height) / 2) };
  gtk_snapshot_translate (snapshot, &offset);
  gdk_paintable_snapshot (self->paintable, snapshot, shown_width, shown_height);
  gtk_snapshot_restore (snapshot);
}

guint
_oxli_intro_media_get_duration_ms (OxliIntroMedia *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO_MEDIA (self), 0);

  return self->duration_ms;
}

GdkPaintable *
_oxli_intro_media_get_paintable (OxliIntroMedia *self)
{
  g_return_val_if_fail (OXLI_IS_INTRO_MEDIA (self), nullptr);

  return self->paintable;
}

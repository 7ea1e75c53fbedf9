/*
 * Sends focus changes, keys, pointer moves and wheel notches over the X connection of the
 * toolkit's default display. Each sender asks one helper for that connection; on a display that is
 * no X one the helper records a failure and gives null, and the sender returns without sending.
 * The senders of keys, moves and buttons end in a settle, so a caller can look at the widgets
 * right after the call. Keys reach whatever holds the X focus, so a window is given that focus
 * before keys are sent to it.
 */
#include "bp-xinput.h"

/* Test framework first: Xlib's macros (None, Bool) would break it. */
#include "oxli-test.h"

#include <gdk/x11/gdkx.h>
#include <X11/extensions/XTest.h>

/* The toolkit's X11 calls are deprecated for applications; a test that
 * speaks to the X server directly still needs them. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace
{

Display *
x_display ()
{
  GdkDisplay *display = gdk_display_get_default ();
  if (!GDK_IS_X11_DISPLAY (display))
    {
      ADD_FAILURE () << "these tests send input through an X server; the display is no X one";
      return nullptr;
    }
  return gdk_x11_display_get_xdisplay (display);
}

} // namespace

bool
bp_x_focus_window (GtkWindow *window)
{
  Display *x = x_display ();
  if (x == nullptr)
    return false;
  // The X server refuses the focus, as a protocol error, to a window that is not viewable, so the
  // window has to be mapped first.
  if (!oxli_test_run_until ([&] { return gtk_widget_get_mapped (GTK_WIDGET (window)); }))
    return false;
  GdkSurface *surface = gtk_native_get_surface (GTK_NATIVE (window));
  Window xid = gdk_x11_surface_get_xid (surface);
  XRaiseWindow (x, xid);
  XSetInputFocus (x, xid, RevertToParent, CurrentTime);
  XSync (x, False);
  return oxli_test_run_until ([&] { return gtk_window_is_active (window); });
}

void
bp_x_key (guint keyval, bool control)
{
  Display *x = x_display ();
  if (x == nullptr)
    return;
  KeyCode ctrl = XKeysymToKeycode (x, XK_Control_L);
  // A keycode stands for a key, not a symbol, and no Shift is sent with it: a symbol on the
  // shifted level arrives as the unshifted one.
  KeyCode code = XKeysymToKeycode (x, keyval);
  // The lookup gives 0 for a symbol that no key carries. The assertion leaves this function only;
  // the calling test goes on.
  ASSERT_NE (code, 0) << "no key sends " << gdk_keyval_name (keyval);
  if (control)
    XTestFakeKeyEvent (x, ctrl, True, CurrentTime);
  XTestFakeKeyEvent (x, code, True, CurrentTime);
  XTestFakeKeyEvent (x, code, False, CurrentTime);
  // Control goes up last. Left down, it would stay held on the server and turn every later key
  // into a shortcut.
  if (control)
    XTestFakeKeyEvent (x, ctrl, False, CurrentTime);
  bp_x_settle ();
}

void
bp_x_move (GtkWidget *widget, double x_pos, double y_pos)
{
  Display *x = x_display ();
  if (x == nullptr)
    return;
  GtkNative *native = gtk_widget_get_native (widget);
  graphene_point_t point, at = GRAPHENE_POINT_INIT (float (x_pos), float (y_pos));
  ASSERT_TRUE (gtk_widget_compute_point (widget, GTK_WIDGET (native), &at, &point));
  double surface_x = 0, surface_y = 0;
  // The widget tree may start inside its surface, past a shadow for example. A point at 10 in the
  // native widget with an offset of 14 is at 24 in the surface, and that is what the server
  // translates to root coordinates.
  gtk_native_get_surface_transform (native, &surface_x, &surface_y);
  Window xid = gdk_x11_surface_get_xid (gtk_native_get_surface (native));
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates (x, xid, DefaultRootWindow (x), int (point.x + surface_x),
                         int (point.y + surface_y), &root_x, &root_y, &child);
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent (x, -1, root_x, root_y, CurrentTime);
  bp_x_settle ();
}

void
bp_x_button (bool press)
{
  Display *x = x_display ();
  if (x == nullptr)
    return;
  // The button stays down until a call with false, so a drag is a press, some moves and a release.
  XTestFakeButtonEvent (x, 1, press, CurrentTime);
  bp_x_settle ();
}

void
bp_x_scroll (bool up)
{
  Display *x = x_display ();
  if (x == nullptr)
    return;
  // The X server knows the wheel as buttons 4 (up) and 5 (down); one notch is a press and a
  // release together.
  XTestFakeButtonEvent (x, up ? 4 : 5, True, CurrentTime);
  XTestFakeButtonEvent (x, up ? 4 : 5, False, CurrentTime);
  bp_x_settle ();
}

void
bp_x_settle ()
{
  Display *x = x_display ();
  if (x == nullptr)
    return;
  /* After XSync the events are queued on the connection; a round trip of
   * the toolkit's own makes sure it has read and dispatched them. */
  XSync (x, False);
  oxli_test_drain_main_context ();
  gdk_display_sync (gdk_display_get_default ());
  oxli_test_drain_main_context ();
}

G_GNUC_END_IGNORE_DEPRECATIONS

#include "oxli-animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/* Every walk below checks what remains before it reads, in sizes that cannot
 * wrap: the data may be any prefix of a file, or made to hurt. */

namespace
{

using Bytes = std::span<const guint8>;

constexpr guint64 default_frame_ms = 100;
constexpr std::size_t svg_marker_window = 4096;

guint
capped (guint64 total)
{
  return static_cast<guint> (std::min<guint64> (total, OXLI_ANIMATION_MAX_DURATION));
}

guint32
read_be32 (Bytes data, std::size_t at)
{
  return (guint32 (data[at]) << 24) | (guint32 (data[at + 1]) << 16) | (guint32 (data[at + 2]) << 8)
         | guint32 (data[at + 3]);
}

guint16
read_be16 (Bytes data, std::size_t at)
{
  return guint16 ((data[at] << 8) | data[at + 1]);
}

guint32
read_le32 (Bytes data, std::size_t at)
{
  return guint32 (data[at]) | (guint32 (data[at + 1]) << 8) | (guint32 (data[at + 2]) << 16)
         | (guint32 (data[at + 3]) << 24);
}

bool
starts_with (Bytes data, std::size_t at, std::string_view text)
{
  return at <= data.size () && data.size () - at >= text.size ()
         && memcmp (data.data () + at, text.data (), text.size ()) == 0;
}

/* Skips GIF sub-blocks from @pos: each length byte and that many bytes, up to
 * a zero length. Returns the position after them, or nothing when the data
 * ends first. */
std::optional<std::size_t>
skip_gif_sub_blocks (Bytes data, std::size_t pos)
{
  for (;;)
    {
      if (pos >= data.size ())
        return std::nullopt;
      std::size_t length = data[pos];
      pos++;
      if (length == 0)
        return pos;
      pos += length;
    }
}

std::size_t
gif_color_table_size (guint8 flags)
{
  return (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
}

guint
gif_duration (Bytes data)
{
  std::size_t pos = 13 + gif_color_table_size (data[10]);
  guint64 pending = default_frame_ms, total = 0;
  guint frames = 0;

  while (pos < data.size ())
    {
      if (data[pos] == 0x21)
        {
          if (data.size () - pos >= 6 && data[pos + 1] == 0xF9)
            {
              guint delay = data[pos + 4] | (data[pos + 5] << 8);
              pending = delay <= 1 ? default_frame_ms : delay * 10u;
            }
          auto next = skip_gif_sub_blocks (data, pos + 2);
          if (!next)
            break;
          pos = *next;
        }
      else if (data[pos] == 0x2C)
        {
          if (data.size () - pos < 10)
            break;
          frames++;
          total += pending;
          std::size_t after = pos + 10 + gif_color_table_size (data[pos + 9]) + 1;
          auto next = skip_gif_sub_blocks (data, after);
          if (!next)
            break;
          pos = *next;
          pending = default_frame_ms;
        }
      else
        break;
    }

  return frames < 2 ? 0 : capped (total);
}

/* The chunk framing of PNG and RIFF: a length (and a tag) before the data,
 * maybe a checksum after it. */
struct ChunkLayout
{
  std::size_t first;     /* offset of the first chunk */
  std::size_t framing;   /* bytes of a chunk besides its data */
  std::size_t tag_at;    /* offset of the tag within the chunk */
  std::size_t length_at; /* offset of the length within the chunk */
  bool big_endian;
  bool padded; /* data of odd length is followed by a padding byte */
};

/* Walks the chunks of @data and sums the frame lengths that @frame_ms finds
 * (it gets the tag's offset, the data's offset and the length). */
template <typename FrameMs>
guint
sum_chunk_frames (Bytes data, const ChunkLayout &layout, FrameMs frame_ms)
{
  if (data.size () < 20)
    return 0;

  std::size_t pos = layout.first;
  guint64 total = 0;
  guint frames = 0;
  /* The padding byte of an odd chunk may lie one past the end. */
  while (pos <= data.size () && data.size () - pos >= layout.framing)
    {
      std::size_t at = pos + layout.length_at;
      guint32 length = layout.big_endian ? read_be32 (data, at) : read_le32 (data, at);
      if (length > data.size () - pos - layout.framing)
        break;
      std::optional<guint64> ms = frame_ms (pos + layout.tag_at, pos + 8, length);
      if (ms)
        {
          total += *ms;
          frames++;
        }
      pos += layout.framing + std::size_t (length);
      if (layout.padded)
        pos += length & 1;
    }

  return frames < 2 ? 0 : capped (total);
}

guint
apng_duration (Bytes data)
{
  constexpr ChunkLayout png = { 8, 12, 4, 0, true, false };
  return sum_chunk_frames (
      data, png,
      [&] (std::size_t tag, std::size_t chunk, guint32 length) -> std::optional<guint64> {
        if (!starts_with (data, tag, "fcTL") || length <= 25)
          return std::nullopt;
        guint64 numerator = read_be16 (data, chunk + 20);
        guint64 denominator = read_be16 (data, chunk + 22);
        if (denominator == 0)
          denominator = 100;
        /* Also a delay of 0: shorter than a millisecond. */
        if (numerator * 1000 < denominator)
          return default_frame_ms;
        return numerator * 1000 / denominator;
      });
}

guint
webp_duration (Bytes data)
{
  constexpr ChunkLayout riff = { 12, 8, 0, 4, false, true };
  return sum_chunk_frames (
      data, riff,
      [&] (std::size_t tag, std::size_t chunk, guint32 length) -> std::optional<guint64> {
        if (!starts_with (data, tag, "ANMF") || length <= 15)
          return std::nullopt;
        std::size_t at = chunk + 12;
        guint64 duration = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
        return duration == 0 ? default_frame_ms : duration;
      });
}

/* A decimal number in the C locale at @p: sign, digits, fraction, exponent.
 * Moves @p past it. */
std::optional<double>
read_decimal (const char *&p)
{
  const char *q = p;
  if (*q == '+' || *q == '-')
    q++;
  const char *integer = q;
  while (g_ascii_isdigit (*q))
    q++;
  bool has_digits = q != integer;
  if (*q == '.' && g_ascii_isdigit (q[1]))
    {
      q++;
      while (g_ascii_isdigit (*q))
        q++;
      has_digits = true;
    }
  else if (*q == '.' && has_digits)
    q++;
  if (!has_digits)
    return std::nullopt;
  if (*q == 'e' || *q == 'E')
    {
      const char *e = q + 1;
      if (*e == '+' || *e == '-')
        e++;
      if (g_ascii_isdigit (*e))
        {
          while (g_ascii_isdigit (*e))
            e++;
          q = e;
        }
    }

  std::string text (p, q);
  double value = g_ascii_strtod (text.c_str (), nullptr);
  p = q;
  if (!std::isfinite (value))
    return std::nullopt;
  return value;
}

void
skip_blanks (const char *&p)
{
  while (g_ascii_isspace (*p))
    p++;
}

/* A clock value ("2s", "500ms", "00:04", "1.5") in milliseconds. */
std::optional<double>
clock_value_ms (const char *text)
{
  const char *p = text;
  skip_blanks (p);
  auto value = read_decimal (p);
  if (!value)
    return std::nullopt;
  while (*p == ':')
    {
      p++;
      auto part = read_decimal (p);
      if (!part)
        return std::nullopt;
      *value = *value * 60 + *part;
    }
  skip_blanks (p);

  std::string_view unit (p);
  if (unit.starts_with ("ms"))
    return *value;
  if (unit.starts_with ("min"))
    return *value * 60000;
  if (unit.starts_with ("h"))
    return *value * 3600000;
  if (unit.empty () || unit.starts_with ("s") || unit.starts_with (";"))
    return *value * 1000;
  return std::nullopt;
}

bool
is_animation_element (const char *name)
{
  const char *colon = strrchr (name, ':');
  const char *local = colon != nullptr ? colon + 1 : name;
  return g_str_has_prefix (local, "animate") || g_str_equal (local, "set");
}

void
svg_start_element (GMarkupParseContext *, const char *element, const char **names,
                   const char **values, gpointer user_data, GError **)
{
  if (!is_animation_element (element))
    return;

  const char *begin = nullptr, *dur = nullptr, *repeat = nullptr;
  for (gsize i = 0; names[i] != nullptr; i++)
    {
      if (g_str_equal (names[i], "begin"))
        begin = values[i];
      else if (g_str_equal (names[i], "dur"))
        dur = values[i];
      else if (g_str_equal (names[i], "repeatCount"))
        repeat = values[i];
    }

  double start = begin != nullptr ? clock_value_ms (begin).value_or (0) : 0;
  double length = dur != nullptr ? clock_value_ms (dur).value_or (0) : 0;
  if (repeat != nullptr)
    {
      const char *p = repeat;
      skip_blanks (p);
      double count = read_decimal (p).value_or (0);
      if (count > 0 && count < 10000)
        length *= count;
    }

  double end = start + length;
  auto latest = static_cast<double *> (user_data);
  if (!std::isnan (end))
    *latest = std::max (*latest, end);
}

bool
looks_like_svg (Bytes data)
{
  std::string_view head (reinterpret_cast<const char *> (data.data ()),
                         std::min (data.size (), svg_marker_window));
  return head.find ("<svg") != std::string_view::npos
         || head.find (":svg") != std::string_view::npos;
}

guint
svg_duration (Bytes data)
{
  static const GMarkupParser parser = { svg_start_element, nullptr, nullptr, nullptr, nullptr };

  double latest = 0;
  GMarkupParseContext *context
      = g_markup_parse_context_new (&parser, GMarkupParseFlags (0), &latest, nullptr);
  /* A parse error ends the walk; what was read before it stands. */
  if (g_markup_parse_context_parse (context, reinterpret_cast<const char *> (data.data ()),
                                    static_cast<gssize> (data.size ()), nullptr))
    g_markup_parse_context_end_parse (context, nullptr);
  g_markup_parse_context_free (context);

  return static_cast<guint> (std::clamp (latest, 0.0, double (OXLI_ANIMATION_MAX_DURATION)));
}

} // namespace

guint
oxli_animation_get_duration (GBytes *data)
{
  g_return_val_if_fail (data != NULL, 0);

  gsize size = 0;
  auto bytes = static_cast<const guint8 *> (g_bytes_get_data (data, &size));
  Bytes view (bytes, size);
  if (size <= 11)
    return 0;

  static constexpr guint8 png_signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

  if (starts_with (view, 0, "GIF8"))
    return gif_duration (view);
  if (memcmp (bytes, png_signature, sizeof png_signature) == 0)
    return apng_duration (view);
  if (starts_with (view, 0, "RIFF") && starts_with (view, 8, "WEBP"))
    return webp_duration (view);
  if (looks_like_svg (view))
    return svg_duration (view);
  return 0;
}

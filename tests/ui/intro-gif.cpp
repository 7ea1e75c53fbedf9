#include "intro-gif.h"

#include <algorithm>
#include <vector>

/* GIFs written byte by byte, so that the tests and the benchmark know
 * exactly what the picture loaders are given. */

namespace
{

std::string
le16 (guint v)
{
  return { char (v & 0xff), char ((v >> 8) & 0xff) };
}

/* LZW codes of one width, packed from the lowest bit up, in sub-blocks. */
std::string
gif_image_data (int min_code_size, const std::vector<guint> &codes)
{
  int width = min_code_size + 1;
  std::string packed;
  guint32 bits = 0;
  int count = 0;
  for (guint code : codes)
    {
      bits |= code << count;
      count += width;
      while (count >= 8)
        {
          packed += char (bits & 0xff);
          bits >>= 8;
          count -= 8;
        }
    }
  if (count > 0)
    packed += char (bits & 0xff);

  std::string data (1, char (min_code_size));
  for (std::size_t at = 0; at < packed.size (); at += 255)
    {
      std::string block = packed.substr (at, 255);
      data += char (block.size ()) + block;
    }
  return data + '\0';
}

/* Pixels as LZW codes that never grow the table: a clear code before
 * every run short enough that the code width stays the same, so the
 * encoder needs no dictionary. */
std::vector<guint>
gif_codes (int min_code_size, const std::vector<guint8> &pixels)
{
  guint clear = 1u << min_code_size;
  /* Each code after the first in a run adds a table entry; stop well
   * before the entries reach the next code width. */
  std::size_t run = std::max<std::size_t> (1, (1u << min_code_size) - 8);
  std::vector<guint> codes;
  for (std::size_t i = 0; i < pixels.size (); i++)
    {
      if (i % run == 0)
        codes.push_back (clear);
      codes.push_back (pixels[i]);
    }
  codes.push_back (clear + 1);
  return codes;
}

std::string
gif_frame (int width, int height, guint delay_cs, int min_code_size,
           const std::vector<guint8> &pixels)
{
  std::string graphic_control = std::string ("\x21\xf9\x04\x00", 4) + le16 (delay_cs) + '\0' + '\0';
  std::string descriptor = ',' + le16 (0) + le16 (0) + le16 (width) + le16 (height) + '\0';
  return graphic_control + descriptor
         + gif_image_data (min_code_size, gif_codes (min_code_size, pixels));
}

/* Header, screen with a global colour table of 2^@table_bits colours and
 * the looping extension. */
std::string
gif_start (int width, int height, int table_bits, const std::vector<guint32> &colours)
{
  std::string out = "GIF89a" + le16 (width) + le16 (height);
  out += char (0x80 | (table_bits - 1));
  out += '\0';
  out += '\0';
  for (std::size_t i = 0; i < (1u << table_bits); i++)
    {
      guint32 rgb = i < colours.size () ? colours[i] : 0;
      out += char ((rgb >> 16) & 0xff);
      out += char ((rgb >> 8) & 0xff);
      out += char (rgb & 0xff);
    }
  out += std::string ("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16) + le16 (0) + '\0';
  return out;
}

} // namespace

std::string
oxli_test_two_frame_gif ()
{
  /* The smallest code size GIF allows: two colours, three-bit codes. */
  std::string out = gif_start (2, 2, 1, { 0xff0000, 0x0000ff });
  out += gif_frame (2, 2, 20, 2, { 0, 0, 0, 0 });
  out += gif_frame (2, 2, 15, 2, { 1, 1, 1, 1 });
  return out + ';';
}

std::string
oxli_test_big_gif (int width, int height, int frames)
{
  std::vector<guint32> colours;
  for (guint32 i = 0; i < 128; i++)
    colours.push_back ((i * 0x020406u) & 0xffffff);
  std::string out = gif_start (width, height, 7, colours);

  std::vector<guint8> pixels (std::size_t (width) * std::size_t (height));
  guint32 seed = 1;
  for (int f = 0; f < frames; f++)
    {
      for (auto &p : pixels)
        {
          seed = seed * 1103515245u + 12345u;
          p = guint8 ((seed >> 16) & 0x7f);
        }
      out += gif_frame (width, height, 2, 7, pixels);
    }
  return out + ';';
}

/*
 * Builds small GIF, APNG, WebP and SVG files in memory and checks the duration, in milliseconds,
 * that is read from their bytes. Byte-order writers feed chunk writers, and these feed one builder
 * for each binary format, whose output fills the case tables. Each table entry runs through two
 * tests, one for the exact value and one for all prefixes of its data. Two more tests cover random
 * damage and a missing buffer. PNG checksums are written as zero and the pictures are stubs, so a
 * reader has to follow the structure without decoding or verifying it.
 */
#include "oxli-animation.h"

#include "oxli-test.h"

#include <optional>
#include <string>
#include <vector>

namespace
{

guint
duration_of (const std::string &data)
{
  /* A buffer of exactly this size, so that any read past its end is caught
   * by the sanitizers. */
  g_autoptr (GBytes) bytes = g_bytes_new (data.data (), data.size ());
  return oxli_animation_get_duration (bytes);
}

// Low byte first: 300 becomes 2c 01. The string is built from a list of two characters, so a zero
// byte is kept rather than ending it. Bits above the sixteenth are dropped.
std::string
le16 (guint v)
{
  return { char (v & 0xff), char ((v >> 8) & 0xff) };
}

std::string
le24 (guint v)
{
  return le16 (v & 0xffff) + char ((v >> 16) & 0xff);
}

std::string
le32 (guint32 v)
{
  return le16 (v & 0xffff) + le16 (v >> 16);
}

std::string
be16 (guint v)
{
  return { char ((v >> 8) & 0xff), char (v & 0xff) };
}

std::string
be32 (guint32 v)
{
  return be16 (v >> 16) + be16 (v & 0xffff);
}

/* GIF: one image per entry, after a graphic control with that delay in
 * hundredths of a second when it has one. */
struct GifImage
{
  // No value means no graphic control block at all, which is not the same as a block with a delay
  // of 0.
  std::optional<guint> delay;
  bool local_table = false;
  bool comment_before = false;
};

std::string
make_gif (const std::vector<GifImage> &images, bool global_table = true)
{
  std::string gif = "GIF89a" + le16 (2) + le16 (2);
  // The top bit says that a global table follows and the low bits give its size, here two colours,
  // hence the six bytes below.
  gif += char (global_table ? 0x80 : 0x00); /* two colours */
  gif += std::string ("\0\0", 2);
  if (global_table)
    gif += std::string ("\0\0\0\xff\xff\xff", 6);
  for (const auto &image : images)
    {
      // An extension of seven bytes: two to introduce it, the length 3, the text and a closing
      // zero. The literal is split after \x03 because "abc" would otherwise be read as more hex
      // digits.
      if (image.comment_before)
        gif += std::string ("\x21\xfe\x03"
                            "abc"
                            "\0",
                            7);
      if (image.delay)
        gif += std::string ("\x21\xf9\x04\x04", 4) + le16 (*image.delay) + std::string ("\0\0", 2);
      gif += '\x2c' + le16 (0) + le16 (0) + le16 (2) + le16 (2);
      // 0x81 announces a local table of four colours, which is the twelve bytes added below. A
      // reader that skips the wrong number of bytes loses the images that follow.
      gif += char (image.local_table ? 0x81 : 0x00);
      if (image.local_table)
        gif += std::string (12, '\x7f');
      gif += std::string ("\x02\x02\x4c\x01\0", 5);
    }
  return gif + '\x3b';
}

std::string
png_chunk (const char *type, const std::string &data)
{
  // The length covers the data alone, not the type or the checksum, so a chunk takes 12 bytes more
  // than it states.
  return be32 (data.size ()) + type + data + be32 (0);
}

std::string
fctl (guint sequence, guint numerator, guint denominator)
{
  // The data is 26 bytes: five fields of four, two of two, and two single bytes. The case
  // short_control_chunk_ignored uses 25, one too few.
  return png_chunk ("fcTL", be32 (sequence) + be32 (2) + be32 (2) + be32 (0) + be32 (0)
                                + be16 (numerator) + be16 (denominator) + std::string ("\0\0", 2));
}

struct PngDelay
{
  guint numerator;
  guint denominator;
};

std::string
make_apng (const std::vector<PngDelay> &frames, const std::string &extra = "")
{
  std::string png = "\x89PNG\r\n\x1a\n";
  png += png_chunk ("IHDR", be32 (2) + be32 (2) + std::string ("\x08\x06\0\0\0", 5));
  png += png_chunk ("acTL", be32 (frames.size ()) + be32 (0));
  // Control and data chunks share one sequence, and IDAT takes no number. Two frames give fcTL 0,
  // IDAT, fcTL 1, fdAT 2.
  guint sequence = 0;
  for (std::size_t i = 0; i < frames.size (); i++)
    {
      png += fctl (sequence++, frames[i].numerator, frames[i].denominator);
      if (i == 0)
        png += png_chunk ("IDAT", std::string ("\x78\x9c\x63\0\0", 5));
      else
        png += png_chunk ("fdAT", be32 (sequence++) + std::string ("\x78\x9c\x63\0\0", 5));
    }
  // Added as it is, without a chunk around it, so that a case can place a malformed chunk after
  // valid frames.
  png += extra;
  return png + png_chunk ("IEND", "");
}

std::string
webp_chunk (const char *tag, const std::string &data)
{
  std::string chunk = tag + le32 (data.size ()) + data;
  // RIFF chunks start on even offsets. The padding byte is not counted in the size: three bytes of
  // data state 3 and take 12 with the header.
  if (data.size () % 2 == 1)
    chunk += '\0';
  return chunk;
}

std::string
anmf (guint duration, const std::string &frame = webp_chunk ("VP8L", "\x2f\x01\x03"))
{
  // The frame header is 16 bytes: five fields of three bytes and one of flags. Width and height
  // are stored less one, so 1 stands for two pixels.
  return webp_chunk ("ANMF", le24 (0) + le24 (0) + le24 (1) + le24 (1) + le24 (duration)
                                 + std::string ("\0", 1) + frame);
}

std::string
make_webp (const std::vector<std::string> &chunks)
{
  std::string body = "WEBP";
  body += webp_chunk ("VP8X", std::string ("\x12\0\0\0", 4) + le24 (1) + le24 (1));
  body += webp_chunk ("ANIM", std::string ("\0\0\0\0", 4) + le16 (0));
  for (const auto &chunk : chunks)
    body += chunk;
  // The RIFF size counts from "WEBP" on, so it leaves out the first eight bytes of the file.
  return "RIFF" + le32 (body.size ()) + body;
}

std::string
svg (const std::string &inside)
{
  return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" "
         "height=\"16\">"
         + inside + "</svg>\n";
}

struct DurationCase
{
  const char *name;
  std::string data;
  guint expected;
};

class AnimationDuration : public testing::TestWithParam<DurationCase>
{
};

TEST_P (AnimationDuration, IsReadFromTheBytes)
{
  EXPECT_EQ (duration_of (GetParam ().data), GetParam ().expected);
}

/* However the file is cut, nothing is read past its end. */
TEST_P (AnimationDuration, EveryPrefixIsReadWithinBounds)
{
  const auto &data = GetParam ().data;
  // The full length is included. A cut file may give any shorter duration, so only the upper limit
  // can be checked here.
  for (std::size_t length = 0; length <= data.size (); length++)
    EXPECT_LE (duration_of (data.substr (0, length)), guint (OXLI_ANIMATION_MAX_DURATION));
}

// Six delays of 65535 hundredths make 3932100 ms, just over the limit of 3600000.
const std::string gif_max_frame
    = make_gif ({ { 65535 }, { 65535 }, { 65535 }, { 65535 }, { 65535 }, { 65535 } });

// Delays of 0 and 1 count as 100 ms, so { 20, 5, 0 } gives 200 + 50 + 100 = 350, and { 1, 2 }
// gives 100 + 20 = 120. A single image is not an animation and gives 0. In the last case 0x87
// announces 256 colours, or 768 bytes, in a file of 14.
INSTANTIATE_TEST_SUITE_P (
    Gif, AnimationDuration,
    testing::Values (
        DurationCase{ "one_image", make_gif ({ { 20 } }), 0 },
        DurationCase{ "three_delays", make_gif ({ { 20 }, { 5 }, { 0 } }), 350 },
        DurationCase{ "no_graphic_control", make_gif ({ {}, {} }), 200 },
        DurationCase{ "delay_of_one_is_default", make_gif ({ { 1 }, { 2 } }), 120 },
        DurationCase{ "control_applies_to_next_image_only", make_gif ({ { 50 }, {} }), 600 },
        DurationCase{ "local_tables_and_comments",
                      make_gif ({ { 10, true, true }, { 30, false, true }, { 7, true } }, false),
                      470 },
        DurationCase{ "capped_at_an_hour", gif_max_frame, 3600000 },
        DurationCase{ "huge_global_table_past_the_end",
                      std::string ("GIF89a\x02\0\x02\0\x87\0\0\x2c", 14), 0 }),
    [] (const auto &info) { return std::string (info.param.name); });

// The delay is a fraction of a second, and a denominator of 0 is taken as 100: 25/0 and 7/0 give
// 250 + 70 = 320. Only a zero delay becomes 100 ms; 3/1000 stays 3. In the last case the length
// 0xfffffff8 plus 12 would come to 4 in 32 bits and send the walk to a wrong place.
INSTANTIATE_TEST_SUITE_P (
    Apng, AnimationDuration,
    testing::Values (
        DurationCase{ "two_frames", make_apng ({ { 1, 10 }, { 50, 100 } }), 600 },
        DurationCase{ "zero_denominator_is_hundredths", make_apng ({ { 25, 0 }, { 7, 0 } }), 320 },
        DurationCase{ "zero_delay_is_default", make_apng ({ { 0, 100 }, { 3, 1000 } }), 103 },
        DurationCase{ "one_frame", make_apng ({ { 1, 1 } }), 0 },
        DurationCase{
            "short_control_chunk_ignored",
            make_apng ({ { 1, 10 }, { 1, 10 } }, png_chunk ("fcTL", std::string (25, '\x7f'))),
            200 },
        DurationCase{
            "still_png",
            "\x89PNG\r\n\x1a\n"
                + png_chunk ("IHDR", be32 (2) + be32 (2) + std::string ("\x08\x06\0\0\0", 5))
                + png_chunk ("IEND", ""),
            0 },
        DurationCase{ "length_that_would_wrap",
                      make_apng ({ { 1, 10 }, { 2, 10 } }, be32 (0xfffffff8) + "fcTL"), 300 }),
    [] (const auto &info) { return std::string (info.param.name); });

// As in APNG, only a zero duration becomes 100 ms, so 40 + 60 + 7 gives 107. There the first ANMF
// holds 17 bytes, and a reader that forgot the padding would miss the frames after it.
INSTANTIATE_TEST_SUITE_P (
    Webp, AnimationDuration,
    testing::Values (
        DurationCase{ "two_frames", make_webp ({ anmf (300), anmf (100) }), 400 },
        DurationCase{ "zero_durations_are_default", make_webp ({ anmf (0), anmf (0) }), 200 },
        DurationCase{ "odd_frames_are_padded",
                      make_webp ({ anmf (40, std::string ("\x01", 1)), anmf (60), anmf (7) }),
                      107 },
        DurationCase{ "one_frame", make_webp ({ anmf (500) }), 0 },
        DurationCase{
            "short_frame_chunk_ignored",
            make_webp ({ anmf (100), webp_chunk ("ANMF", std::string (15, '\x7f')), anmf (100) }),
            200 },
        DurationCase{ "still",
                      "RIFF" + le32 (16) + "WEBP" + webp_chunk ("VP8L", "\x2f\x01\x03\x04"), 0 },
        DurationCase{ "length_that_would_wrap",
                      make_webp ({ anmf (100), anmf (100), "ANMF" + le32 (0xffffffff) }), 200 }),
    [] (const auto &info) { return std::string (info.param.name); });

// The result is the latest end of any element, begin plus duration times repeats: 1.5s + 500ms
// beats a set at 0.2s. Of a begin list the first time counts, so "3s; 9s" with 250 ms gives 3250.
// An indefinite repeat, or one as large as 10000, counts once.
INSTANTIATE_TEST_SUITE_P (
    Svg, AnimationDuration,
    testing::Values (
        DurationCase{ "still", svg ("<g><rect width=\"4\" height=\"4\"/></g>"), 0 },
        DurationCase{ "indefinite_repeat_counts_once",
                      svg ("<animate attributeName=\"x\" dur=\"2s\" repeatCount=\"indefinite\"/>"),
                      2000 },
        DurationCase{ "latest_end_wins",
                      svg ("<animate dur=\"500ms\" begin=\"1.5s\"/><set begin=\"0.2s\" to=\"1\"/>"),
                      2000 },
        DurationCase{ "bare_number_is_seconds_and_repeats",
                      svg ("<animateTransform dur=\"1\" repeatCount=\"3\"/>"), 3000 },
        DurationCase{ "clock_minutes_and_seconds", svg ("<animateMotion dur=\"00:04\"/>"), 4000 },
        DurationCase{ "clock_hours_minutes_seconds", svg ("<animate dur=\"0:1:2.5\"/>"), 62500 },
        DurationCase{ "event_begin_counts_as_zero", svg ("<animate begin=\"a.end\" dur=\"1s\"/>"),
                      1000 },
        DurationCase{ "unreadable_and_huge_values_are_capped",
                      svg ("<animate dur=\"indefinite\"/><animate dur=\"nan\"/>"
                           "<animate dur=\"1e99s\" repeatCount=\"-1\"/>"),
                      3600000 },
        DurationCase{ "stray_end_tag_keeps_what_was_read",
                      svg ("<animate dur=\"1s\"/></g><animate dur=\"9s\"/>"), 1000 },
        DurationCase{ "units", svg ("<animate dur=\"2min\"/><set begin=\"0.05h\"/>"), 180000 },
        DurationCase{ "blank_before_unit_and_lists",
                      svg ("<animate dur=\" 250 ms\" begin=\"3s; 9s\"/>"), 3250 },
        DurationCase{ "unknown_unit_is_unreadable", svg ("<animate dur=\"5x\" begin=\"2y\"/>"), 0 },
        DurationCase{ "fractional_repeat", svg ("<animate dur=\"2s\" repeatCount=\"2.5\"/>"),
                      5000 },
        DurationCase{ "repeated_attribute_last_wins", svg ("<animate dur=\"1s\" dur=\"4s\"/>"),
                      4000 },
        DurationCase{ "repeat_limit", svg ("<animate dur=\"1ms\" repeatCount=\"10000\"/>"), 1 },
        DurationCase{ "prefixed_elements",
                      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\">"
                      "<svg:animateColor dur=\"3s\"/><svg:animation dur=\"9s\"/></svg:svg>",
                      3000 },
        DurationCase{ "marker_too_far_in",
                      "<!--" + std::string (4096, '-') + "-->" + svg ("<animate dur=\"1s\"/>"),
                      0 }),
    [] (const auto &info) { return std::string (info.param.name); });

INSTANTIATE_TEST_SUITE_P (
    Other, AnimationDuration,
    testing::Values (DurationCase{ "empty", "", 0 },
                     DurationCase{ "plain_text", "Just some words that are not a picture.", 0 },
                     DurationCase{ "eleven_bytes", "GIF89a\x02\0\x02\0\0", 0 },
                     DurationCase{ "riff_but_not_webp", "RIFF" + le32 (20) + "WAVEfmt " + le32 (0),
                                   0 }),
    [] (const auto &info) { return std::string (info.param.name); });

/* Random damage to each format: whatever the bytes say, the walk stays
 * inside them. */
TEST (Animation, DamagedFilesAreReadWithinBounds)
{
  const std::string samples[] = {
    make_gif ({ { 20 }, { 5, true, true }, { 0 } }),
    make_apng ({ { 1, 10 }, { 50, 100 }, { 3, 0 } }),
    make_webp ({ anmf (300), anmf (100, webp_chunk ("VP8L", "\x2f")) }),
  };
  // The fixed seed makes the same damage on each run, so a failure can be repeated.
  g_autoptr (GRand) rand = g_rand_new_with_seed (20240531);
  for (const auto &sample : samples)
    for (int round = 0; round < 2000; round++)
      {
        std::string damaged = sample;
        int changes = g_rand_int_range (rand, 1, 6);
        for (int i = 0; i < changes; i++)
          {
            /* Keep the signature so the format's walk is what gets tested. */
            auto at = g_rand_int_range (rand, 12, damaged.size ());
            damaged[at] = char (g_rand_int_range (rand, 0, 256));
          }
        // The upper bound of g_rand_int_range() is exclusive, hence the + 1, which lets a sample
        // keep its full length. The twelve bytes kept hold the longest signature, that of WebP.
        damaged.resize (g_rand_int_range (rand, 12, damaged.size () + 1));
        EXPECT_LE (duration_of (damaged), guint (OXLI_ANIMATION_MAX_DURATION));
      }
}

TEST (Animation, MissingBufferIsAPreconditionFailure)
{
  OXLI_EXPECT_CRITICAL (nullptr, "data != NULL");
  EXPECT_EQ (oxli_animation_get_duration (nullptr), 0u);
}

} // namespace

/*
 * Builds small disc images in memory, writes each to a temporary folder and checks which
 * six-character game ID is read back from it. The builders rest on one another: disc_header makes
 * the plain header, container and first_block put it inside a wrapper or a block, and gcz lays out
 * blocks that may have gone through zlib_compress. The table disc_cases pairs a builder with the
 * ID it should give, and one parameterized test runs the whole table. The tests after it cover a
 * file that does not exist, a NULL path and the functions that work on an ID alone.
 */
#include "oxli-disc.h"

#include <string.h>

#include <gio/gio.h>

#include <string>
#include <vector>

#include "oxli-test.h"

namespace
{

using Bytes = std::vector<guint8>;

constexpr guint8 WII_MAGIC[] = { 0x5D, 0x1C, 0x9E, 0xA3 };
constexpr guint8 GAMECUBE_MAGIC[] = { 0xC2, 0x33, 0x9F, 0x3D };

/* The first bytes of a disc: the game ID and the console's magic. */
Bytes
disc_header (const char *id, bool wii, bool gamecube, size_t size = 128)
{
  // The buffer starts with at least 32 bytes so that both magics fit, at 0x18 and 0x1C, even when
  // the caller wants less. The resize at the end then cuts it: with size 31 the GameCube magic
  // loses its last byte.
  Bytes bytes (MAX (size, 32u), 0);
  memcpy (bytes.data (), id, strlen (id));
  if (wii)
    memcpy (bytes.data () + 0x18, WII_MAGIC, 4);
  if (gamecube)
    memcpy (bytes.data () + 0x1C, GAMECUBE_MAGIC, 4);
  bytes.resize (size);
  return bytes;
}

// Grows the file with zeros when the data reaches past its end and overwrites in place otherwise,
// so pieces may be put down in any order.
void
put (Bytes &file, size_t offset, const Bytes &data)
{
  if (file.size () < offset + data.size ())
    file.resize (offset + data.size ());
  memcpy (file.data () + offset, data.data (), data.size ());
}

// Writes the low @width bytes of the value, least significant first: 0xB10BC001 with width 4
// becomes 01 C0 0B B1.
void
put_le (Bytes &file, size_t offset, guint64 value, int width)
{
  if (file.size () < offset + width)
    file.resize (offset + width);
  for (int i = 0; i < width; i++)
    file[offset + i] = static_cast<guint8> (value >> (8 * i));
}

Bytes
container (const char *signature, size_t header_offset, size_t size)
{
  Bytes file (size, 0);
  memcpy (file.data (), signature, 4);
  put (file, header_offset, disc_header ("GALE01", false, true, 32));
  // put has grown the file if the header reached past its end, so it is cut back here. With the
  // header at 0x58 (88) and size 119, 31 of its 32 bytes remain; at 0x200 with size 0x210, 16
  // remain.
  file.resize (size);
  return file;
}

Bytes
zlib_compress (const Bytes &data)
{
  g_autoptr (GZlibCompressor) compressor = g_zlib_compressor_new (G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
  // The spare 1024 bytes leave room for data that hardly shrinks: all output has to fit in this
  // one call, or the result is not G_CONVERTER_FINISHED.
  Bytes out (data.size () + 1024);
  gsize n_read = 0, n_written = 0;
  GConverterResult result
      = g_converter_convert (G_CONVERTER (compressor), data.data (), data.size (), out.data (),
                             out.size (), G_CONVERTER_INPUT_AT_END, &n_read, &n_written, nullptr);
  EXPECT_EQ (result, G_CONVERTER_FINISHED);
  out.resize (n_written);
  return out;
}

/* A GCZ image: header, block pointers, checksums, then the blocks. */
Bytes
gcz (const std::vector<Bytes> &blocks, const std::vector<guint64> &pointers,
     guint64 compressed_size, guint32 block_size = 0x4000)
{
  Bytes file;
  put_le (file, 0, 0xB10BC001, 4);
  put_le (file, 8, compressed_size, 8);
  put_le (file, 16, static_cast<guint64> (block_size) * blocks.size (), 8);
  put_le (file, 24, block_size, 4);
  put_le (file, 28, pointers.size (), 4);
  for (size_t i = 0; i < pointers.size (); i++)
    put_le (file, 32 + 8 * i, pointers[i], 8);
  // Each block has 8 bytes of pointer and 4 of checksum, so the data starts at 44 for one block
  // and at 56 for two. The resize leaves the checksums zero.
  size_t data_start = 32 + 12 * pointers.size ();
  file.resize (data_start);
  for (const Bytes &block : blocks)
    file.insert (file.end (), block.begin (), block.end ());
  return file;
}

Bytes
first_block ()
{
  // A whole block of the size gcz declares by default; the disc header then replaces the first 32
  // bytes of the filler.
  Bytes block (0x4000, 0x55);
  put (block, 0, disc_header ("GALE01", false, true, 32));
  return block;
}

Bytes
compressed_gcz ()
{
  Bytes compressed = zlib_compress (first_block ());
  return gcz ({ compressed }, { 0 }, compressed.size ());
}

Bytes
uncompressed_gcz ()
{
  Bytes block = first_block ();
  // Bit 63 of a pointer marks a block that is stored as it is. The bits below it still hold the
  // offset, here 0.
  return gcz ({ block }, { G_GUINT64_CONSTANT (1) << 63 }, block.size ());
}

Bytes
two_block_gcz ()
{
  Bytes first = zlib_compress (first_block ());
  Bytes second = zlib_compress (Bytes (0x4000, 0));
  // Pointers count from the start of the block data and not of the file, so the second one equals
  // the length of the first block.
  return gcz ({ first, second }, { 0, first.size () }, first.size () + second.size ());
}

Bytes
oversized_gcz ()
{
  /* The header claims a first block over 4 MiB. */
  Bytes compressed = zlib_compress (first_block ());
  // With a single block there is no next pointer to end it, so the compressed size in the header
  // has to. It is one byte past 4 MiB, while the file itself stays small.
  return gcz ({ compressed }, { 0 }, 4 * 1024 * 1024 + 1);
}

Bytes
corrupt_gcz ()
{
  // A zlib stream has 8 in the low four bits of its first byte; 0xAB has 11 there, so these bytes
  // cannot be inflated.
  return gcz ({ Bytes (64, 0xAB) }, { 0 }, 64);
}

Bytes
text_bytes (const char *text)
{
  return Bytes (text, text + strlen (text));
}

struct DiscCase
{
  const char *name;
  // A plain function pointer, so the lambdas in the table can capture nothing. The image is built
  // only when its case runs.
  Bytes (*make) ();
  const char *expected; /* NULL: no ID */
};

const DiscCase disc_cases[] = {
  { "plain GameCube", [] { return disc_header ("GALE01", false, true); }, "GALE01" },
  { "plain Wii, 64 bytes", [] { return disc_header ("RMCE01", true, false, 64); }, "RMCE01" },
  { "RVZ", [] { return container ("RVZ\x01", 0x58, 256); }, "GALE01" },
  { "WIA", [] { return container ("WIA\x01", 0x58, 256); }, "GALE01" },
  { "WBFS", [] { return container ("WBFS", 0x200, 768); }, "GALE01" },
  { "CISO", [] { return container ("CISO", 0x8000, 0x8000 + 64); }, "GALE01" },
  { "GCZ, one compressed block", compressed_gcz, "GALE01" },
  { "GCZ, stored block", uncompressed_gcz, "GALE01" },
  { "GCZ, two blocks", two_block_gcz, "GALE01" },
  { "GCZ, first block over 4 MiB", oversized_gcz, nullptr },
  { "GCZ, block not zlib", corrupt_gcz, nullptr },
  { "RVZ too short for its header", [] { return container ("RVZ\x01", 0x58, 119); }, nullptr },
  { "WBFS cut inside its header", [] { return container ("WBFS", 0x200, 0x210); }, nullptr },
  { "lower-case ID", [] { return disc_header ("GaLE01", false, true); }, nullptr },
  { "punctuation in ID", [] { return disc_header ("GAL-01", true, false); }, nullptr },
  { "no magic", [] { return disc_header ("GALE01", false, false); }, nullptr },
  { "shorter than a header", [] { return disc_header ("GALE01", false, true, 31); }, nullptr },
  { "text file",
    [] { return text_bytes ("This is not a disc image, only a note named like one.\n"); },
    nullptr },
};

class DiscReadGameId : public testing::TestWithParam<DiscCase>
{
};

TEST_P (DiscReadGameId, FindsTheIdInEveryContainer)
{
  const DiscCase &c = GetParam ();
  OxliTempDir dir;
  Bytes bytes = c.make ();
  std::string path = dir.file ("game.iso");
  oxli_test_write_file (path, std::string (bytes.begin (), bytes.end ()));

  // Filled with text that no case expects, so a buffer left untouched cannot pass for an ID that
  // was found.
  char id[7] = "xxxxxx";
  g_autoptr (GError) error = nullptr;
  gboolean found = oxli_disc_read_game_id (path.c_str (), id, &error);
  // A file without an ID is an answer and not a failure, so the error must stay unset in both
  // outcomes.
  EXPECT_EQ (error, nullptr) << c.name;
  if (c.expected != nullptr)
    {
      EXPECT_TRUE (found) << c.name;
      EXPECT_STREQ (id, c.expected) << c.name;
    }
  else
    EXPECT_FALSE (found) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Images, DiscReadGameId, testing::ValuesIn (disc_cases));

TEST (Disc, MissingFileReportsTheFileSystemError)
{
  OxliTempDir dir;
  char id[7];
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_disc_read_game_id (dir.file ("gone.iso").c_str (), id, &error));
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
}

TEST (Disc, NullPathIsRefused)
{
  char id[7];
  OXLI_EXPECT_CRITICAL ("oxli-disc", "path != NULL");
  EXPECT_FALSE (oxli_disc_read_game_id (nullptr, id, nullptr));
}

TEST (Disc, GameIdValidity)
{
  EXPECT_TRUE (oxli_game_id_is_valid ("GALE01"));
  EXPECT_TRUE (oxli_game_id_is_valid ("RMCE01 [2026].s01")) << "only the first six count";
  EXPECT_FALSE (oxli_game_id_is_valid ("GALE0"));
  EXPECT_FALSE (oxli_game_id_is_valid ("gale01"));
  EXPECT_FALSE (oxli_game_id_is_valid ("GA E01"));
  EXPECT_FALSE (oxli_game_id_is_valid (""));
  EXPECT_FALSE (oxli_game_id_is_valid (nullptr));
}

TEST (Disc, RegionFolders)
{
  // The fourth character picks the folder: E gives USA, P and D give EUR, and J, K, Q, T and W
  // give JPN. "ABC" has no fourth character and falls back to USA, as NULL does.
  struct
  {
    const char *id;
    const char *region;
  } cases[] = {
    { "GALE01", "USA" }, { "GALP01", "EUR" }, { "GALJ01", "JPN" }, { "GALK01", "JPN" },
    { "GALQ01", "JPN" }, { "GALT01", "JPN" }, { "GALW01", "JPN" }, { "GALD01", "EUR" },
    { "ABC", "USA" },    { nullptr, "USA" },
  };
  for (const auto &c : cases)
    EXPECT_STREQ (oxli_game_id_get_region_dir (c.id), c.region) << (c.id ? c.id : "(null)");
}

} // namespace

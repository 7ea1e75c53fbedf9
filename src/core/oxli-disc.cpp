// Finds the six-character game ID in a disc image while reading small pieces of the file.
// oxli_disc_read_game_id first tries the start of the file as a plain disc header; if that fails,
// the file's signature picks where a container keeps the header: at a fixed offset or, for GCZ, in
// a first block that may need inflating. Each route ends in try_header, which judges the bytes and
// writes the ID. The last two functions work on ID text alone and read no file.
#define G_LOG_DOMAIN "oxli-disc"

#include "oxli-disc.h"

#include <string.h>

#include <gio/gio.h>

#include <span>
#include <vector>

namespace
{

constexpr gsize HEADER_SIZE = 32;
// Large enough to include the WIA and RVZ header copy, which ends at 0x58 + 32 = 120, so those
// formats need no second read.
constexpr gsize FIRST_READ = 128;
constexpr guint8 WII_MAGIC[] = { 0x5D, 0x1C, 0x9E, 0xA3 };
constexpr guint8 GAMECUBE_MAGIC[] = { 0xC2, 0x33, 0x9F, 0x3D };
constexpr gsize WII_MAGIC_OFFSET = 0x18;
constexpr gsize GAMECUBE_MAGIC_OFFSET = 0x1C;

/* WIA and RVZ keep a copy of the disc header here. */
constexpr gsize WIA_HEADER_OFFSET = 0x58;
constexpr goffset CISO_HEADER_OFFSET = 0x8000;
constexpr goffset WBFS_HEADER_OFFSET = 0x200;

constexpr guint32 GCZ_MAGIC = 0xB10BC001;
constexpr guint64 GCZ_UNCOMPRESSED_BIT = G_GUINT64_CONSTANT (1) << 63;
/* A first block larger than this is not worth reading for 32 bytes. */
constexpr guint64 GCZ_MAX_BLOCK = 4 * 1024 * 1024;

bool
is_id_char (char c)
{
  return g_ascii_isupper (c) || g_ascii_isdigit (c);
}

// Writes out_id after all checks have passed, so a failed attempt leaves it as it was. The 32-byte
// minimum is exact: the GameCube magic occupies bytes 28 to 31.
bool
try_header (std::span<const guint8> bytes, char out_id[OXLI_GAME_ID_LENGTH + 1])
{
  if (bytes.size () < HEADER_SIZE)
    return false;
  bool wii = memcmp (bytes.data () + WII_MAGIC_OFFSET, WII_MAGIC, sizeof WII_MAGIC) == 0;
  bool gamecube
      = memcmp (bytes.data () + GAMECUBE_MAGIC_OFFSET, GAMECUBE_MAGIC, sizeof GAMECUBE_MAGIC) == 0;
  if (!wii && !gamecube)
    return false;
  for (gsize i = 0; i < OXLI_GAME_ID_LENGTH; i++)
    if (!is_id_char (static_cast<char> (bytes[i])))
      return false;
  memcpy (out_id, bytes.data (), OXLI_GAME_ID_LENGTH);
  out_id[OXLI_GAME_ID_LENGTH] = '\0';
  return true;
}

guint32
read_le32 (const guint8 *p)
{
  return static_cast<guint32> (p[0]) | static_cast<guint32> (p[1]) << 8
         | static_cast<guint32> (p[2]) << 16 | static_cast<guint32> (p[3]) << 24;
}

guint64
read_le64 (const guint8 *p)
{
  return static_cast<guint64> (read_le32 (p)) | static_cast<guint64> (read_le32 (p + 4)) << 32;
}

/* Reads up to @size bytes at @offset. Returns the count read, or -1 with
 * @error set when the stream failed. */
gssize
read_at (GInputStream *stream, goffset offset, guint8 *buffer, gsize size, GError **error)
{
  if (!g_seekable_seek (G_SEEKABLE (stream), offset, G_SEEK_SET, nullptr, error))
    return -1;
  gsize n_read = 0;
  // read_all continues until the buffer is full or the file ends, so a short count means end of
  // file and is no error.
  if (!g_input_stream_read_all (stream, buffer, size, &n_read, nullptr, error))
    return -1;
  return static_cast<gssize> (n_read);
}

bool
try_header_at (GInputStream *stream, goffset offset, char out_id[OXLI_GAME_ID_LENGTH + 1],
               GError **error)
{
  guint8 header[HEADER_SIZE];
  gssize n = read_at (stream, offset, header, sizeof header, error);
  // False with error set means the stream failed; false without it means too few bytes or no valid
  // header.
  return n > 0 && try_header ({ header, static_cast<gsize> (n) }, out_id);
}

// Needs at least 32 bytes in first, as the block count is read from bytes 28 to 31. The caller
// checks this.
bool
try_gcz (GInputStream *stream, std::span<const guint8> first, char out_id[OXLI_GAME_ID_LENGTH + 1],
         GError **error)
{
  guint64 compressed_size = read_le64 (first.data () + 8);
  guint32 block_size = read_le32 (first.data () + 24);
  guint32 n_blocks = read_le32 (first.data () + 28);
  if (block_size < HEADER_SIZE || n_blocks < 1)
    return false;

  guint8 pointers[16];
  // With a single block there is no second pointer to mark where the first block ends, so the
  // compressed size from the header serves as the end.
  gssize n = read_at (stream, 32, pointers, n_blocks > 1 ? 16 : 8, error);
  if (n < 8)
    return false;

  guint64 first_pointer = read_le64 (pointers);
  guint64 start = first_pointer & ~GCZ_UNCOMPRESSED_BIT;
  guint64 end = n_blocks > 1 && n >= 16 ? read_le64 (pointers + 8) & ~GCZ_UNCOMPRESSED_BIT
                                        : compressed_size;
  // The data follows the 32-byte header and 12 bytes of tables per block: 10 blocks put it at 32 +
  // 120 = 152. The cast keeps the product from overflowing 32 bits.
  guint64 data_start = 32 + 12 * static_cast<guint64> (n_blocks);
  /* Offsets come from the file: keep them within what a seek can express. */
  if (start > static_cast<guint64> (G_MAXINT64) - data_start)
    return false;
  auto block_offset = static_cast<goffset> (data_start + start);

  if (first_pointer & GCZ_UNCOMPRESSED_BIT)
    return try_header_at (stream, block_offset, out_id, error);

  // Testing the order first keeps the unsigned subtraction from wrapping round to a huge size.
  if (end <= start || end - start > GCZ_MAX_BLOCK)
    return false;
  std::vector<guint8> block (end - start);
  n = read_at (stream, block_offset, block.data (), block.size (), error);
  if (n <= 0)
    return false;

  g_autoptr (GZlibDecompressor) inflater = g_zlib_decompressor_new (G_ZLIB_COMPRESSOR_FORMAT_ZLIB);
  guint8 header[HEADER_SIZE];
  gsize n_in = 0, n_out = 0;
  // The output buffer holds just the header, so the rest of the block is not inflated. Errors are
  // dropped here: a damaged block counts as having no ID.
  GConverterResult result
      = g_converter_convert (G_CONVERTER (inflater), block.data (), static_cast<gsize> (n), header,
                             sizeof header, G_CONVERTER_INPUT_AT_END, &n_in, &n_out, nullptr);
  if (result == G_CONVERTER_ERROR || n_out < sizeof header)
    return false;
  return try_header (header, out_id);
}

} // namespace

gboolean
oxli_disc_read_game_id (const char *path, char out_id[OXLI_GAME_ID_LENGTH + 1], GError **error)
{
  g_return_val_if_fail (path != NULL, FALSE);
  g_return_val_if_fail (out_id != NULL, FALSE);

  out_id[0] = '\0';

  g_autoptr (GFile) file = g_file_new_for_path (path);
  g_autoptr (GFileInputStream) file_stream = g_file_read (file, nullptr, error);
  if (file_stream == nullptr)
    return FALSE;
  auto *stream = G_INPUT_STREAM (file_stream);

  guint8 first[FIRST_READ];
  gssize n = read_at (stream, 0, first, sizeof first, error);
  // The signed comparison also catches the -1 of a failed read. A file that is merely too short
  // returns FALSE without an error.
  if (n < static_cast<gssize> (HEADER_SIZE))
    return FALSE;
  std::span<const guint8> bytes (first, static_cast<gsize> (n));

  if (try_header (bytes, out_id))
    return TRUE;

  const guint8 *signature = first;
  if (memcmp (signature, "WIA\x01", 4) == 0 || memcmp (signature, "RVZ\x01", 4) == 0)
    return bytes.size () >= WIA_HEADER_OFFSET + HEADER_SIZE
           && try_header (bytes.subspan (WIA_HEADER_OFFSET), out_id);
  if (memcmp (signature, "CISO", 4) == 0)
    return try_header_at (stream, CISO_HEADER_OFFSET, out_id, error);
  if (memcmp (signature, "WBFS", 4) == 0)
    return try_header_at (stream, WBFS_HEADER_OFFSET, out_id, error);
  if (read_le32 (signature) == GCZ_MAGIC)
    return try_gcz (stream, bytes, out_id, error);
  return FALSE;
}

gboolean
oxli_game_id_is_valid (const char *text)
{
  if (text == nullptr)
    return FALSE;
  // Looks at the first six characters; whatever follows them is ignored. A NUL ends the loop
  // before it can read past a shorter text.
  for (gsize i = 0; i < OXLI_GAME_ID_LENGTH; i++)
    if (text[i] == '\0' || !is_id_char (text[i]))
      return FALSE;
  return TRUE;
}

const char *
oxli_game_id_get_region_dir (const char *game_id)
{
  // Text too short to have a region letter gives USA, whereas an unlisted letter falls through to
  // EUR.
  if (game_id == nullptr || strnlen (game_id, 4) < 4)
    return "USA";
  switch (game_id[3])
    {
    case 'E':
      return "USA";
    case 'J':
    case 'K':
    case 'Q':
    case 'T':
    case 'W':
      return "JPN";
    default:
      return "EUR";
    }
}

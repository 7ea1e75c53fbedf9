/*
 * Checks that the digest of a file is the MD5 of its bytes whatever its length, by comparing it
 * with GLib's checksum, with the digest of the same bytes in memory and with the md5sum program.
 * The tests write pattern data to a temporary folder and mostly go through hash_path, which turns
 * a failed hash into an empty string. Errors, cancellation and the asynchronous call, which needs
 * a running main context, have tests of their own.
 */
#include "oxli-hash.h"

#include "oxli-test.h"

#include <string>

namespace
{

std::string
pattern (size_t length)
{
  std::string bytes (length, '\0');
  for (size_t i = 0; i < length; i++)
    bytes[i] = static_cast<char> ((i * 7 + i / 251) & 0xff);
  return bytes;
}

std::string
digest_of (const std::string &bytes)
{
  g_autofree char *digest = g_compute_checksum_for_data (
      G_CHECKSUM_MD5, reinterpret_cast<const guchar *> (bytes.data ()), bytes.size ());
  return digest;
}

std::string
hash_path (const std::string &path, GCancellable *cancellable = nullptr, GError **error = nullptr)
{
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  g_autofree char *digest = oxli_hash_file (file, cancellable, error);
  // The empty string can stand for failure because even an empty file has a digest of 32
  // characters.
  return digest ? digest : "";
}

} // namespace

TEST (ContentHash, FilesAroundTheBlockSizeHashLikeOnePass)
{
  OxliTempDir dir;
  // No bytes, one byte, one less than 65536, exactly that, one more, and three blocks with a tail
  // of 123: the lengths at which a loop over blocks could drop or repeat a part.
  for (size_t length : { size_t (0), size_t (1), size_t (65535), size_t (65536), size_t (65537),
                         size_t (3 * 65536 + 123) })
    {
      std::string bytes = pattern (length);
      std::string path = dir.file ("f" + std::to_string (length));
      oxli_test_write_file (path, bytes);
      std::string digest = hash_path (path);
      EXPECT_EQ (digest, digest_of (bytes)) << length;

      g_autoptr (GBytes) buffer = g_bytes_new (bytes.data (), bytes.size ());
      g_autofree char *from_bytes = oxli_hash_bytes (buffer);
      // One side is a std::string, so this compares the text and not two addresses.
      EXPECT_EQ (digest, from_bytes) << length;
    }
  // The file of length 0 is still there from the first round. The fixed digest does not depend on
  // GLib's checksum, which the loop relies on.
  EXPECT_EQ (hash_path (dir.file ("f0")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST (ContentHash, AgreesWithMd5sum)
{
  g_autofree char *md5sum = g_find_program_in_path ("md5sum");
  if (md5sum == nullptr)
    GTEST_SKIP () << "md5sum is not installed";

  OxliTempDir dir;
  std::string path = dir.file ("save.srm");
  oxli_test_write_file (path, pattern (5 * 65536 + 77));
  g_autofree char *out = nullptr;
  const char *argv[] = { md5sum, path.c_str (), nullptr };
  ASSERT_TRUE (g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                             nullptr, &out, nullptr, nullptr, nullptr));
  // md5sum prints the file name after the digest, so only the first 32 characters are compared.
  EXPECT_EQ (hash_path (path), std::string (out).substr (0, 32));
}

TEST (ContentHash, FailuresCarryTheIoError)
{
  OxliTempDir dir;
  g_autoptr (GError) missing = nullptr;
  EXPECT_EQ (hash_path (dir.file ("absent"), nullptr, &missing), "");
  EXPECT_TRUE (g_error_matches (missing, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));

  // Each failure gets a GError of its own, since GLib wants the pointer to be NULL when a call
  // sets it.
  g_autoptr (GError) folder = nullptr;
  EXPECT_EQ (hash_path (dir.path (), nullptr, &folder), "");
  EXPECT_TRUE (g_error_matches (folder, G_IO_ERROR, G_IO_ERROR_IS_DIRECTORY));

  oxli_test_write_file (dir.file ("f"), "data");
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  // Cancelled before the hash starts, so the result does not depend on timing.
  g_cancellable_cancel (cancellable);
  g_autoptr (GError) cancelled = nullptr;
  EXPECT_EQ (hash_path (dir.file ("f"), cancellable, &cancelled), "");
  EXPECT_TRUE (g_error_matches (cancelled, G_IO_ERROR, G_IO_ERROR_CANCELLED));
}

TEST (ContentHash, AsyncHashReturnsOnTheMainContext)
{
  OxliTempDir dir;
  std::string bytes = pattern (200000);
  oxli_test_write_file (dir.file ("state"), bytes);
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("state").c_str ());

  struct Outcome
  {
    bool done = false;
    std::string digest;
  } outcome;
  // The plus sign turns the lambda into the plain function pointer a C callback needs. It can
  // capture nothing, so the outcome reaches it through the data pointer.
  oxli_hash_file_async (
      file, nullptr,
      +[] (GObject *, GAsyncResult *result, gpointer data) {
        auto *o = static_cast<Outcome *> (data);
        g_autofree char *digest = oxli_hash_file_finish (result, nullptr);
        o->digest = digest ? digest : "";
        // Set after a failure too, so that a failed hash shows as an empty digest below and not as
        // a wait that runs out.
        o->done = true;
      },
      &outcome);
  ASSERT_TRUE (oxli_test_run_until ([&] { return outcome.done; }));
  EXPECT_EQ (outcome.digest, digest_of (bytes));
}

TEST (ContentHash, RefusesWhatIsNotAFile)
{
  OXLI_EXPECT_CRITICAL (nullptr, "G_IS_FILE");
  EXPECT_EQ (oxli_hash_file (nullptr, nullptr, nullptr), nullptr);
}

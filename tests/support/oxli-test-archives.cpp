/*
 * Builds small archives in memory with libarchive and hands them out as bytes or writes them to a
 * path. Writing a file goes through the in-memory builder, so both give the same archive for the
 * same entries. Failures are recorded as non-fatal test failures, and the code carries on. A
 * separate generator makes repeatable noise to fill entries with.
 */
#include "oxli-test-archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>

GBytes *
oxli_test_archive_bytes (const char *format, const std::vector<OxliTestArchiveEntry> &entries)
{
  struct archive *archive = archive_write_new ();
  if (strcmp (format, "zip") == 0)
    archive_write_set_format_zip (archive);
  else if (strcmp (format, "7z") == 0)
    archive_write_set_format_7zip (archive);
  else
    archive_write_set_format_pax_restricted (archive);

  /* The writer asks for more room as it goes. */
  size_t capacity = 1 << 16;
  for (const auto &e : entries)
    capacity += e.contents.size () + e.path.size () + 1024;
  // The buffer cannot grow once the writer holds its address, so the estimate is doubled. One
  // entry with a 5-byte path and 10 bytes of contents gives 65536 + 10 + 5 + 1024 = 66575, and so
  // 133150 bytes.
  capacity = capacity * 2;
  std::vector<char> buffer (capacity);
  size_t used = 0;
  if (archive_write_open_memory (archive, buffer.data (), buffer.size (), &used) != ARCHIVE_OK)
    ADD_FAILURE () << archive_error_string (archive);

  for (const auto &e : entries)
    {
      struct archive_entry *entry = archive_entry_new ();
      archive_entry_set_pathname (entry, e.path.c_str ());
      switch (e.type)
        {
        case OxliTestArchiveEntry::FILE:
          archive_entry_set_filetype (entry, AE_IFREG);
          archive_entry_set_size (entry, e.contents.size ());
          break;
        case OxliTestArchiveEntry::FOLDER:
          archive_entry_set_filetype (entry, AE_IFDIR);
          break;
        case OxliTestArchiveEntry::SYMLINK:
          archive_entry_set_filetype (entry, AE_IFLNK);
          archive_entry_set_symlink (entry, e.contents.c_str ());
          break;
        // A hard link is a regular file entry that names its target; it gets no size and no data
        // of its own.
        case OxliTestArchiveEntry::HARDLINK:
          archive_entry_set_filetype (entry, AE_IFREG);
          archive_entry_set_hardlink (entry, e.contents.c_str ());
          break;
        }
      archive_entry_set_perm (entry, e.mode);
      // A fixed time keeps the entries' timestamps the same from run to run.
      archive_entry_set_mtime (entry, 1700000000, 0);
      if (archive_write_header (archive, entry) != ARCHIVE_OK)
        ADD_FAILURE () << e.path << ": " << archive_error_string (archive);
      // Only files with contents have data to write; for links, contents is the target already
      // stored in the header. The writer returns a signed count, negative on error, hence the
      // cast.
      if (e.type == OxliTestArchiveEntry::FILE && !e.contents.empty ()
          && archive_write_data (archive, e.contents.data (), e.contents.size ())
                 != static_cast<la_ssize_t> (e.contents.size ()))
        ADD_FAILURE () << e.path << ": " << archive_error_string (archive);
      archive_entry_free (entry);
    }
  // Closing writes what the format keeps for the end, such as the zip directory, so used is final
  // only after this.
  if (archive_write_close (archive) != ARCHIVE_OK)
    ADD_FAILURE () << archive_error_string (archive);
  archive_write_free (archive);
  // g_bytes_new copies the used part, so the result outlives the local buffer.
  return g_bytes_new (buffer.data (), used);
}

void
oxli_test_archive_write (const std::string &path, const char *format,
                         const std::vector<OxliTestArchiveEntry> &entries)
{
  g_autoptr (GBytes) bytes = oxli_test_archive_bytes (format, entries);
  g_autofree char *parent = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (parent, 0700);
  g_autoptr (GError) error = nullptr;
  gsize size = 0;
  const char *data = static_cast<const char *> (g_bytes_get_data (bytes, &size));
  if (!g_file_set_contents (path.c_str (), data, size, &error))
    ADD_FAILURE () << path << ": " << error->message;
}

std::string
oxli_test_noise (size_t length, guint seed)
{
  std::string bytes (length, '\0');
  // The multiplication wraps at 32 bits and spreads nearby seeds apart. The added 1 makes seed 0
  // start at state 1, since the shifts and XORs below would never leave zero.
  guint32 state = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; i++)
    {
      // From state 1 the three steps give 0x2001, 0x2001 and 0x42021, so the first byte is 0x21.
      // The same seed and length give the same bytes again.
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      bytes[i] = static_cast<char> (state & 0xff);
    }
  return bytes;
}

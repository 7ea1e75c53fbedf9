/*
 * Exercises the JSON-backed sync store through real files in a temporary folder. Most tests follow
 * one path: change a store in memory, save it, load the same file into a second store and compare,
 * so a value counts as kept only if it went through the disk. Others write the file by hand to see
 * how loading treats damaged, newer or partly unusable contents, or stop a save halfway to see
 * what is left. Each test makes its own folder and stores, so nothing carries over between them.
 */
#include "oxli-sync-store-private.h"

#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oxli-error.h"
#include "oxli-test.h"

namespace
{

// Returns a new store that the caller owns. Nothing is read here; a test that wants the file's
// contents must call load itself. The local GFile reference is dropped on return.
OxliSyncStore *
store_at (const std::string &path)
{
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  return oxli_sync_store_new (file);
}

// Lists the entries of a folder without "." and "..", which GLib leaves out. The order is whatever
// the file system gives, so callers should check counts or sort.
std::vector<std::string>
folder_names (const std::string &dir)
{
  std::vector<std::string> names;
  g_autoptr (GDir) folder = g_dir_open (dir.c_str (), 0, nullptr);
  // A folder that could not be opened gives a null handle, which ends the loop at once and yields
  // an empty list.
  while (const char *name = folder ? g_dir_read_name (folder) : nullptr)
    names.emplace_back (name);
  return names;
}

// A fatal assertion returns only from the function it stands in, so a failed save is reported but
// the calling test carries on. The message is read only when the save failed, because the streamed
// part is evaluated only then.
void
save_ok (OxliSyncStore *store)
{
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_sync_store_save (store, &error)) << error->message;
}

void
load_ok (OxliSyncStore *store)
{
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_sync_store_load (store, &error)) << error->message;
}

TEST (SyncStore, MissingFileLoadsEmpty)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  // Set before the load to show that loading replaces what is in memory, even when there is no
  // file to read.
  oxli_sync_store_set_link (store, "x", 3);

  load_ok (store);
  g_autoptr (GPtrArray) records = oxli_sync_store_list (store);
  EXPECT_EQ (records->len, 0u);
  EXPECT_EQ (oxli_sync_store_get_link (store, "x"), -1);
}

TEST (SyncStore, RoundTripKeepsRecordsLinksAndHashes)
{
  OxliTempDir dir;
  std::string path = dir.file ("accounts/0123/sync.json");
  g_autoptr (OxliSyncStore) store = store_at (path);

  // Taken before the record is marked as synced, so the stored sync time can be checked against a
  // lower bound without knowing its exact value.
  gint64 before = g_get_real_time ();
  oxli_sync_store_set_hash (store, "/s/a.srm", OXLI_ASSET_SAVE, 10, 1234, "h1");
  oxli_sync_store_mark_synced (store, "/s/a.srm", OXLI_ASSET_SAVE, 42, "autosave", "h1", 9, "v1");
  // Creates a record that has a path and a kind but nothing else, to show how unset members come
  // back: ids as -1 and strings as null.
  oxli_sync_store_ensure (store, "/s/b.state", OXLI_ASSET_STATE);
  oxli_sync_store_set_link (store, "My Hack", 77);
  oxli_sync_store_set_installed (store, 42, "/games/snes/a.sfc");
  save_ok (store);

  struct stat st;
  ASSERT_EQ (g_stat (path.c_str (), &st), 0);
  // The mask drops the file type bits and leaves the permissions. Only the owner may read and
  // write the database.
  EXPECT_EQ (st.st_mode & 0777, 0600u);

  g_autoptr (OxliSyncStore) again = store_at (path);
  load_ok (again);
  const OxliSyncRecord *record = oxli_sync_store_lookup (again, "/s/a.srm");
  ASSERT_NE (record, nullptr);
  EXPECT_EQ (record->kind, OXLI_ASSET_SAVE);
  EXPECT_EQ (record->rom_id, 42);
  EXPECT_STREQ (record->slot, "autosave");
  EXPECT_STREQ (record->hash, "h1");
  EXPECT_STREQ (record->synced_hash, "h1");
  EXPECT_STREQ (record->server_version, "v1");
  EXPECT_EQ (record->server_id, 9);
  EXPECT_EQ (record->size, 10u);
  EXPECT_EQ (record->mtime_usec, 1234);
  EXPECT_GE (record->synced_at_usec, before);

  const OxliSyncRecord *state = oxli_sync_store_lookup (again, "/s/b.state");
  ASSERT_NE (state, nullptr);
  EXPECT_EQ (state->kind, OXLI_ASSET_STATE);
  EXPECT_EQ (state->rom_id, -1);
  EXPECT_EQ (state->server_id, -1);
  EXPECT_EQ (state->slot, nullptr);
  EXPECT_EQ (state->hash, nullptr);

  EXPECT_EQ (oxli_sync_store_get_link (again, "my hack"), 77);
  EXPECT_STREQ (oxli_sync_store_get_installed (again, 42), "/games/snes/a.sfc");

  g_autoptr (GHashTable) hashes = oxli_sync_store_snapshot_hashes (again);
  // Two records were saved, but only the one with a hash belongs in the hash snapshot.
  ASSERT_EQ (g_hash_table_size (hashes), 1u);
  auto *entry = static_cast<OxliHashCacheEntry *> (g_hash_table_lookup (hashes, "/s/a.srm"));
  ASSERT_NE (entry, nullptr);
  EXPECT_EQ (entry->size, 10u);
  EXPECT_EQ (entry->mtime_usec, 1234);
  EXPECT_STREQ (entry->hash, "h1");

  // An id of 0 removes the link, and the stem is matched without regard to case, so this removes
  // what was set as "My Hack".
  oxli_sync_store_set_link (again, "MY HACK", 0);
  EXPECT_EQ (oxli_sync_store_get_link (again, "My Hack"), -1);
}

TEST (SyncStore, HashTimesAndPendingDownloadsSurviveAReload)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  // The last argument is the time the hash was taken, which is kept apart from the file's
  // modification time: 5678 against 1234.
  oxli_sync_store_set_hash_taken (store, "/s/a.srm", OXLI_ASSET_SAVE, 10, 1234, "h1", 5678);
  oxli_sync_store_add_pending_download (store, 3, "autosave", 70);
  // Pending downloads are keyed by game and slot together. The second call for game 3 and
  // "autosave" therefore leaves a single entry with save 71, not two.
  oxli_sync_store_add_pending_download (store, 3, "autosave", 71); /* replaces */
  oxli_sync_store_add_pending_download (store, 4, "rtc", 80);
  oxli_sync_store_add_pending_download (store, 5, "autosave", 90);
  oxli_sync_store_remove_pending_download (store, 5, "autosave");
  save_ok (store);

  g_autoptr (OxliSyncStore) again = store_at (dir.file ("sync.json"));
  load_ok (again);
  OxliSyncRecord *record = oxli_sync_store_lookup (again, "/s/a.srm");
  ASSERT_NE (record, nullptr);
  EXPECT_EQ (record->hashed_at_usec, 5678);
  g_autoptr (GHashTable) hashes = oxli_sync_store_snapshot_hashes (again);
  auto *entry = static_cast<OxliHashCacheEntry *> (g_hash_table_lookup (hashes, "/s/a.srm"));
  ASSERT_NE (entry, nullptr);
  EXPECT_EQ (entry->hashed_at_usec, 5678);

  g_autoptr (GPtrArray) pending = oxli_sync_store_list_pending_downloads (again);
  std::vector<std::string> found;
  for (guint i = 0; i < pending->len; i++)
    {
      auto *p = static_cast<OxliPendingDownload *> (g_ptr_array_index (pending, i));
      found.push_back (std::to_string (p->rom_id) + ":" + p->slot + ":"
                       + std::to_string (p->save_id));
    }
  // Sorted so that the comparison does not depend on the order in which the store lists its
  // entries.
  std::sort (found.begin (), found.end ());
  EXPECT_EQ (found, (std::vector<std::string>{ "3:autosave:71", "4:rtc:80" }));
}

TEST (SyncStore, FileHasTheDocumentedLayout)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  g_autoptr (OxliSyncStore) store = store_at (path);
  oxli_sync_store_set_hash (store, "/s/a.srm", OXLI_ASSET_SAVE, 10, 1234, "h1");
  oxli_sync_store_mark_synced (store, "/s/a.srm", OXLI_ASSET_SAVE, 42, "autosave", "h1", 9, "v1");
  oxli_sync_store_set_link (store, "Hack", 4);
  oxli_sync_store_set_installed (store, 4, "/g/hack.sfc");
  oxli_sync_store_record_play (store, 4, 100, 0);
  save_ok (store);

  std::string text = oxli_test_read_file (path);
  // Looks for each quoted name from the place where the previous one was found, so a name that
  // exists only earlier in the text fails just like a missing one. The quotes matter: they keep
  // "hash" from matching inside "synced_hash", and "version" from matching inside
  // "server_version".
  auto in_order = [&text] (std::initializer_list<const char *> members) {
    size_t at = 0;
    for (const char *member : members)
      {
        size_t found = text.find (std::string ("\"") + member + "\"", at);
        if (found == std::string::npos)
          return testing::AssertionFailure () << member << " missing or out of order in " << text;
        at = found;
      }
    return testing::AssertionSuccess ();
  };
  EXPECT_TRUE (in_order ({ "version", "files", "links", "installed", "plays" }));
  EXPECT_TRUE (in_order ({ "path", "kind", "rom_id", "slot", "size", "mtime", "hash", "synced_hash",
                           "server_id", "server_version", "synced_at" }));
  EXPECT_TRUE (in_order ({ "last_played", "seconds", "launches" }));
  // The space before the colon is part of the checked format, so a change of JSON writer or of its
  // settings shows up here.
  EXPECT_NE (text.find ("\"version\" : 1"), std::string::npos);
  EXPECT_NE (text.find ("\n  \"files\""), std::string::npos) << "two-space indentation";
  // JSON object keys are strings, so the game id 4 is written as "4".
  EXPECT_NE (text.find ("\"4\" : \"/g/hack.sfc\""), std::string::npos);
}

TEST (SyncStore, PlaysCountLaunchesAndTime)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  // Two starts, at 1000 and 9000, are each reported twice: once with no time played and once with
  // the seconds. Each pair counts as one launch, giving 2 launches, 600 + 60 = 660 seconds and
  // 9000 as the last start.
  oxli_sync_store_record_play (store, 5, 1000, 0);
  oxli_sync_store_record_play (store, 5, 1000, 600);
  oxli_sync_store_record_play (store, 5, 9000, 0);
  oxli_sync_store_record_play (store, 5, 9000, 60);
  save_ok (store);

  g_autoptr (OxliSyncStore) again = store_at (dir.file ("sync.json"));
  load_ok (again);
  const OxliPlayRecord *play = oxli_sync_store_get_play (again, 5);
  ASSERT_NE (play, nullptr);
  EXPECT_EQ (play->launches, 2u);
  EXPECT_EQ (play->seconds_played, 660);
  EXPECT_EQ (play->last_played_usec, 9000);
  g_autoptr (GArray) ids = oxli_sync_store_list_plays (again);
  ASSERT_EQ (ids->len, 1u);
  EXPECT_EQ (g_array_index (ids, gint64, 0), 5);
  EXPECT_EQ (oxli_sync_store_get_play (again, 6), nullptr);
}

// A file without a version member is read the same way as version 1.
TEST (SyncStore, VersionsOneAndMissingLoad)
{
  OxliTempDir dir;
  for (const char *text : { R"({"version": 1, "links": {"a": 2}})", R"({"links": {"a": 2}})" })
    {
      oxli_test_write_file (dir.file ("sync.json"), text);
      g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
      load_ok (store);
      EXPECT_EQ (oxli_sync_store_get_link (store, "A"), 2) << text;
    }
}

/* A link must be found under any spelling of its stem, before and after the
 * store went through its file; the file holds folded keys, which loading
 * folds once more. */
TEST (SyncStore, LinksSurviveASaveAndLoadInEveryScript)
{
  struct Case
  {
    const char *set;
    const char *get;
    const char *why;
  };
  // The first string of each row is the stem that gets linked, and the second is another spelling
  // that has to find it. The last stem is split in two because a hex escape in C++ takes in every
  // hex digit that follows, and "e" is one.
  const Case cases[] = {
    { "My Hack", "MY HACK", "ASCII letters fold to small ones" },
    { "\xe1\x8e\xa0\xe1\x8e\xa1 Game", "\xe1\x8e\xa0\xe1\x8e\xa1 Game",
      "Cherokee capitals, which GLib folds to small letters and back" },
    { "\xea\xad\xb0\xea\xad\xb1 Quest", "\xe1\x8e\xa0\xe1\x8e\xa1 QUEST",
      "Cherokee small letters match their capitals" },
    { "\xe1\x8f\xb8 Saga", "\xe1\x8f\xb0 saga", "the six Cherokee letters outside the block" },
    { "Stra\xc3\x9f"
      "e",
      "STRASSE", "one letter that folds to two" },
  };
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  // Ids are handed out by row, 1 to 5, so a stem that folded onto another row's key would return
  // the wrong number. The later loops must walk the rows in the same order.
  gint64 id = 1;
  for (const auto &c : cases)
    oxli_sync_store_set_link (store, c.set, id++);
  id = 1;
  for (const auto &c : cases)
    EXPECT_EQ (oxli_sync_store_get_link (store, c.get), id++) << c.why;

  save_ok (store);
  g_autoptr (OxliSyncStore) again = store_at (dir.file ("sync.json"));
  load_ok (again);
  id = 1;
  for (const auto &c : cases)
    {
      // Both spellings are checked after the reload, so the id is raised on a line of its own
      // instead of inside a check.
      EXPECT_EQ (oxli_sync_store_get_link (again, c.get), id) << c.why;
      EXPECT_EQ (oxli_sync_store_get_link (again, c.set), id) << c.why;
      id++;
    }
}

// One unusable file and the error it should give. Without a message, only the presence of an error
// is checked, since the parser chooses the wording.
struct DamagedCase
{
  const char *contents;
  const char *message; /* NULL: the parser's own error */
};

class SyncStoreDamaged : public testing::TestWithParam<DamagedCase>
{
};

/* A damaged file is moved aside before a fresh store can save over it. */
TEST_P (SyncStoreDamaged, IsMovedAsideAndNamed)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  oxli_test_write_file (path, GetParam ().contents);
  g_autoptr (OxliSyncStore) store = store_at (path);
  // Present in memory only, to show that a load that fails does not leave old entries behind.
  oxli_sync_store_set_link (store, "stale", 1);

  g_autoptr (GError) error = nullptr;
  {
    // The rest of the new name after ".damaged-" is not fixed, so the test matches just the start
    // of it.
    std::string fragment = "moved it to " + path + ".damaged-";
    OxliExpectLog warning ("oxli-sync-store", G_LOG_LEVEL_WARNING, fragment.c_str ());
    EXPECT_FALSE (oxli_sync_store_load (store, &error));
  }
  ASSERT_NE (error, nullptr);
  if (GetParam ().message != nullptr)
    {
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
      EXPECT_STREQ (error->message, GetParam ().message);
    }
  EXPECT_EQ (oxli_sync_store_get_link (store, "stale"), -1) << "a failed load empties the store";

  std::vector<std::string> names = folder_names (dir.path ());
  // One entry, and the next check shows it is the renamed one, so nothing is left under the
  // original name for a later save to replace.
  ASSERT_EQ (names.size (), 1u);
  EXPECT_TRUE (g_str_has_prefix (names[0].c_str (), "sync.json.damaged-"));

  oxli_sync_store_set_link (store, "fresh", 2);
  save_ok (store);
  // The saved store now sits beside the damaged file, whose contents must still be exactly what
  // they were.
  EXPECT_EQ (oxli_test_read_file (dir.file (names[0])), GetParam ().contents);
  g_autoptr (OxliSyncStore) again = store_at (path);
  load_ok (again);
  EXPECT_EQ (oxli_sync_store_get_link (again, "fresh"), 2);
}

// The first text is not JSON at all and gives a parser error. The other two, a list at the top
// level and an empty file, are reported with the store's own message.
INSTANTIATE_TEST_SUITE_P (Files, SyncStoreDamaged,
                          testing::Values (DamagedCase{ "{not json", nullptr },
                                           DamagedCase{ "[1, 2]", "The sync database is damaged" },
                                           DamagedCase{ "", "The sync database is damaged" }));

TEST (SyncStore, NewerVersionIsNeverOverwritten)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  // The link shows that nothing is taken over from such a file, even though its layout looks
  // familiar.
  const char *newer = R"({"version": 2, "files": [], "links": {"a": 1}})";
  oxli_test_write_file (path, newer);
  g_autoptr (OxliSyncStore) store = store_at (path);

  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_sync_store_load (store, &error));
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
  EXPECT_STREQ (error->message, "The sync database was written by a newer version of this app");
  EXPECT_EQ (oxli_sync_store_get_link (store, "a"), -1);

  // The store still accepts changes in memory after the refused load. It is the save that has to
  // fail, so that the newer file is not replaced.
  oxli_sync_store_set_link (store, "b", 2);
  // GLib expects the error pointer to be null when it is passed in again, so the first error is
  // freed and reset before the save.
  g_clear_error (&error);
  EXPECT_FALSE (oxli_sync_store_save (store, &error));
  ASSERT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT));
  EXPECT_STREQ (error->message, "The sync database was written by a newer version of this app");
  EXPECT_EQ (oxli_test_read_file (path), newer);
  // A newer file is not treated as damaged: it stays under its own name, with no renamed copy or
  // temporary file next to it.
  EXPECT_EQ (folder_names (dir.path ()).size (), 1u);

  /* Once the file is gone the store may write again. */
  g_unlink (path.c_str ());
  // Loading comes first here: with no file at the path it succeeds, and the save after it must
  // then succeed too.
  load_ok (store);
  save_ok (store);
}

TEST (SyncStore, LoadSkipsWhatItCannotUse)
{
  OxliTempDir dir;
  // Each section mixes usable entries with ones of the wrong type, without a key or with an
  // impossible id. A single bad entry must cost only itself, not the whole load.
  oxli_test_write_file (dir.file ("sync.json"), R"({
    "version": 1,
    "files": [
      {"path": "/s/a.srm", "hash": "old"},
      {"kind": "state"},
      7,
      {"path": "/s/a.srm", "kind": "bogus", "size": 5},
      {"path": "/s/b.state", "kind": "state"}
    ],
    "links": {"Zelda": 3, "bad": "x", "zero": 0},
    "installed": {"0": "/g/zero", "abc": "/g/abc", "8": 5, "9": "/g/nine"},
    "plays": {"-1": {"launches": 1}, "x": {}, "4": 3,
              "5": {"last_played": -10, "seconds": -5, "launches": 99999999999}},
    "disc_links": "not a list"
  })");
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  load_ok (store);

  g_autoptr (GPtrArray) records = oxli_sync_store_list (store);
  // Of the five elements, the one without a path and the bare number are dropped, and the two for
  // a.srm become one record. That leaves a.srm and b.state.
  EXPECT_EQ (records->len, 2u);
  const OxliSyncRecord *a = oxli_sync_store_lookup (store, "/s/a.srm");
  ASSERT_NE (a, nullptr);
  // An unknown kind does not drop the record; it is read as a save.
  EXPECT_EQ (a->kind, OXLI_ASSET_SAVE);
  EXPECT_EQ (a->size, 5u);
  EXPECT_EQ (a->hash, nullptr) << "the later element replaces the earlier one";
  EXPECT_EQ (a->rom_id, -1);
  EXPECT_EQ (oxli_sync_store_lookup (store, "/s/b.state")->kind, OXLI_ASSET_STATE);

  EXPECT_EQ (oxli_sync_store_get_link (store, "zelda"), 3);
  EXPECT_EQ (oxli_sync_store_get_link (store, "bad"), -1);
  // Zero is not a usable id, so such a link counts as absent, like the one whose value is a
  // string.
  EXPECT_EQ (oxli_sync_store_get_link (store, "zero"), -1);

  g_autoptr (GArray) installed = oxli_sync_store_list_installed (store);
  // "0" is no valid game id, "abc" is no number, and the value for 8 is not a path, so only 9 is
  // left.
  ASSERT_EQ (installed->len, 1u);
  EXPECT_EQ (g_array_index (installed, gint64, 0), 9);

  g_autoptr (GArray) plays = oxli_sync_store_list_plays (store);
  // The keys "-1" and "x" are not valid ids and the value for 4 is not an object, which leaves
  // game 5.
  ASSERT_EQ (plays->len, 1u);
  const OxliPlayRecord *play = oxli_sync_store_get_play (store, 5);
  // Numbers out of range are clamped instead of dropping the record. Negative times become 0, and
  // 99999999999 launches do not fit into 32 bits, so the count becomes the largest value that
  // does.
  EXPECT_EQ (play->last_played_usec, 0);
  EXPECT_EQ (play->seconds_played, 0);
  EXPECT_EQ (play->launches, G_MAXUINT32);
}

/* A server that sends upper-case digests must still match this computer's. */
TEST (SyncStore, HashesAreKeptInLowerCase)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  oxli_sync_store_set_hash (store, "/s/a.srm", OXLI_ASSET_SAVE, 1, 2,
                            "D41D8CD98F00B204E9800998ECF8427E");
  oxli_sync_store_mark_synced (store, "/s/a.srm", OXLI_ASSET_SAVE, 1, nullptr, "ABCDEF", 3,
                               "0CC175B9C0F1B6A831C399E269772661");
  // This version holds letters and signs that are no hex digits, so it must keep its capitals.
  // Lowering it would make it differ from the text the server sends, because versions are compared
  // exactly.
  oxli_sync_store_mark_synced (store, "/s/b.srm", OXLI_ASSET_SAVE, 1, nullptr, "AA", 3,
                               "2026-03-01T18:04:09Z");

  const OxliSyncRecord *a = oxli_sync_store_lookup (store, "/s/a.srm");
  EXPECT_STREQ (a->hash, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_STREQ (a->synced_hash, "abcdef");
  EXPECT_STREQ (a->server_version, "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_STREQ (oxli_sync_store_lookup (store, "/s/b.srm")->server_version, "2026-03-01T18:04:09Z")
      << "a date is a version text, not a hash";

  // The file can hold capitals too, so loading has to lower them just as the setters do.
  oxli_test_write_file (dir.file ("old.json"), R"({"files": [
    {"path": "/s/c.srm", "hash": "ABC", "synced_hash": "DEF", "server_version": "FF00"}]})");
  g_autoptr (OxliSyncStore) old = store_at (dir.file ("old.json"));
  load_ok (old);
  const OxliSyncRecord *c = oxli_sync_store_lookup (old, "/s/c.srm");
  EXPECT_STREQ (c->hash, "abc");
  EXPECT_STREQ (c->synced_hash, "def");
  // Four hex digits are enough for a version to be lowered; it need not have the length of a full
  // digest.
  EXPECT_STREQ (c->server_version, "ff00");
}

TEST (SyncStore, MarkSyncedLeavesTheHashCacheAndKind)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  oxli_sync_store_set_hash (store, "/s/a.state", OXLI_ASSET_STATE, 7, 8, "h");
  // Passes a different kind and a different hash on purpose. The hash "k" describes what was
  // synced, while hash, size and modification time describe the file as last read, so overwriting
  // those would make the cache wrong.
  oxli_sync_store_mark_synced (store, "/s/a.state", OXLI_ASSET_SAVE, 1, "s", "k", 2, "v");
  const OxliSyncRecord *record = oxli_sync_store_lookup (store, "/s/a.state");
  EXPECT_EQ (record->kind, OXLI_ASSET_STATE);
  EXPECT_STREQ (record->hash, "h");
  EXPECT_EQ (record->size, 7u);
  EXPECT_EQ (record->mtime_usec, 8);
  // The kind given here is used only when a record has to be created; an existing one is returned
  // unchanged.
  EXPECT_EQ (oxli_sync_store_ensure (store, "/s/a.state", OXLI_ASSET_SAVE)->kind, OXLI_ASSET_STATE);

  oxli_sync_store_remove (store, "/s/a.state");
  EXPECT_EQ (oxli_sync_store_lookup (store, "/s/a.state"), nullptr);
}

TEST (SyncStore, SnapshotsAreIndependentCopies)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  oxli_sync_store_set_hash (store, "/s/a.srm", OXLI_ASSET_SAVE, 1, 2, "h");
  oxli_sync_store_ensure (store, "/s/nohash.srm", OXLI_ASSET_SAVE);
  oxli_sync_store_set_link (store, "Gold Hack", 4);

  g_autoptr (GHashTable) hashes = oxli_sync_store_snapshot_hashes (store);
  g_autoptr (GHashTable) links = oxli_sync_store_snapshot_links (store);
  // The store is changed after both snapshots were taken. If they shared memory with it, the
  // checks below would find missing or freed entries.
  oxli_sync_store_remove (store, "/s/a.srm");
  oxli_sync_store_set_link (store, "Gold Hack", 0);

  // The record made without a hash is left out, so one entry remains.
  EXPECT_EQ (g_hash_table_size (hashes), 1u);
  auto *entry = static_cast<OxliHashCacheEntry *> (g_hash_table_lookup (hashes, "/s/a.srm"));
  ASSERT_NE (entry, nullptr);
  EXPECT_STREQ (entry->hash, "h");
  // The snapshot is a plain hash table with folded keys, so the caller has to look up the folded
  // stem; "Gold Hack" would not be found.
  auto *id = static_cast<gint64 *> (g_hash_table_lookup (links, "gold hack"));
  ASSERT_NE (id, nullptr);
  EXPECT_EQ (*id, 4);
}

TEST (SyncStore, GameCodesComeOnlyFromDiscHeaderLinks)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  g_autoptr (OxliSyncStore) store = store_at (path);
  // Room for a four-character code and its terminating zero, which is the size the lookup fills.
  char code[5] = "xxxx";

  oxli_sync_store_set_link (store, "mario", 7);
  EXPECT_FALSE (oxli_sync_store_find_game_code (store, 7, code));

  /* A game file whose name merely looks like a game ID. */
  oxli_sync_store_set_link (store, "Tetris", 8);
  // Six characters, the same length as a real disc ID, but linked by file name only and therefore
  // no source for a code.
  EXPECT_FALSE (oxli_sync_store_find_game_code (store, 8, code));

  oxli_sync_store_set_disc_link (store, "ABCDE", 9);
  EXPECT_FALSE (oxli_sync_store_find_game_code (store, 9, code)) << "5 characters never qualify";

  // Game 7 now has two stems, "mario" and this one. The code comes from the disc link, and only
  // the first four of its six characters are used.
  oxli_sync_store_set_disc_link (store, "RMCP01", 7);
  ASSERT_TRUE (oxli_sync_store_find_game_code (store, 7, code));
  EXPECT_STREQ (code, "RMCP");

  /* The disc header's word outlives a file-name link to the same game and
   * survives a save. */
  oxli_sync_store_set_link (store, "rmcp01", 7);
  // A four-character ID is also accepted and is used whole.
  oxli_sync_store_set_disc_link (store, "GZ2E", 10);
  save_ok (store);
  g_autoptr (OxliSyncStore) again = store_at (path);
  load_ok (again);
  EXPECT_EQ (oxli_sync_store_get_link (again, "RMCP01"), 7);
  // Stems are stored folded to small letters, so the code has to be turned back into capitals on
  // the way out.
  ASSERT_TRUE (oxli_sync_store_find_game_code (again, 7, code));
  EXPECT_STREQ (code, "RMCP");
  ASSERT_TRUE (oxli_sync_store_find_game_code (again, 10, code));
  EXPECT_STREQ (code, "GZ2E");
  EXPECT_FALSE (oxli_sync_store_find_game_code (again, 8, code));

  g_autoptr (GHashTable) disc = oxli_sync_store_snapshot_disc_links (again);
  // The five-character stem is still a disc link and is counted here, although it yields no code.
  EXPECT_EQ (g_hash_table_size (disc), 3u);
  EXPECT_TRUE (g_hash_table_contains (disc, "abcde"));
  EXPECT_TRUE (g_hash_table_contains (disc, "rmcp01"));
  EXPECT_TRUE (g_hash_table_contains (disc, "gz2e"));

  /* Relinked to another game by file name, the stem no longer vouches. */
  oxli_sync_store_set_link (again, "RMCP01", 11);
  // Neither game gets a code now: 11 is linked by file name only, and 7 has lost its disc link and
  // keeps just "mario".
  EXPECT_FALSE (oxli_sync_store_find_game_code (again, 11, code));
  EXPECT_FALSE (oxli_sync_store_find_game_code (again, 7, code));
}

TEST (SyncStore, InstalledFiles)
{
  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  oxli_sync_store_set_installed (store, 3, "/g/a.iso");
  // A second path for the same game replaces the first.
  oxli_sync_store_set_installed (store, 3, "/g/b.iso");
  // An id of 0 is ignored, and a null path, as used for game 4 below, removes the entry. Only game
  // 3 is left in the list.
  oxli_sync_store_set_installed (store, 0, "/g/zero.iso");
  oxli_sync_store_set_installed (store, 4, "/g/c.iso");
  oxli_sync_store_set_installed (store, 4, nullptr);

  EXPECT_STREQ (oxli_sync_store_get_installed (store, 3), "/g/b.iso");
  EXPECT_EQ (oxli_sync_store_get_installed (store, 4), nullptr);
  g_autoptr (GArray) ids = oxli_sync_store_list_installed (store);
  ASSERT_EQ (ids->len, 1u);
  EXPECT_EQ (g_array_index (ids, gint64, 0), 3);
}

/* JSON cannot hold a path that is not UTF-8; one such file must not make
 * the whole database unreadable. */
TEST (SyncStore, PathsThatAreNotUtf8DoNotDamageTheFile)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  g_autoptr (OxliSyncStore) store = store_at (path);
  // The lone byte 0xe9 is not valid UTF-8 in this position, which is what makes the name unfit for
  // JSON.
  oxli_sync_store_set_hash (store, "/s/caf\xe9.srm", OXLI_ASSET_SAVE, 1, 2, "h");
  oxli_sync_store_set_hash (store, "/s/good.srm", OXLI_ASSET_SAVE, 1, 2, "h");
  oxli_sync_store_set_link (store, "caf\xe9", 3);
  oxli_sync_store_set_installed (store, 4, "/g/caf\xe9.iso");
  save_ok (store);

  g_autoptr (OxliSyncStore) again = store_at (path);
  load_ok (again);
  EXPECT_NE (oxli_sync_store_lookup (again, "/s/good.srm"), nullptr);
  // The record that cannot be written is missing after the reload, while its neighbour above is
  // kept.
  EXPECT_EQ (oxli_sync_store_lookup (again, "/s/caf\xe9.srm"), nullptr);
  // The link does survive, because it is stored and looked up by its folded stem and not by the
  // raw bytes.
  EXPECT_EQ (oxli_sync_store_get_link (again, "caf\xe9"), 3);
}

/* A crash after the new contents are written but before they replace the
 * file leaves the previous file whole. */
TEST (SyncStoreDeathTest, CrashBeforeRenameKeepsThePreviousFile)
{
  // In this style the child is forked and runs just the tested statement, so it inherits the store
  // and its hook as they are set up here.
  GTEST_FLAG_SET (death_test_style, "fast");
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  g_autoptr (OxliSyncStore) store = store_at (path);
  oxli_sync_store_set_link (store, "old", 1);
  save_ok (store);
  std::string previous = oxli_test_read_file (path);

  // Gives the new contents many entries that the old file lacks. Entry i gets the id i + 2, so
  // "new 199" ends up as 201.
  for (int i = 0; i < 200; i++)
    {
      g_autofree char *stem = g_strdup_printf ("new %d", i);
      oxli_sync_store_set_link (store, stem, i + 2);
    }
  // The plus sign turns the lambda into a plain function pointer, which works only while it
  // captures nothing. The exit code carries the result out of the child: 2 if the last entry is
  // not on disk yet, 3 if it is.
  _oxli_sync_store_set_write_hook (
      store,
      +[] (const char *temp_path, gpointer) {
        /* The new contents are complete on disk at this point. */
        if (oxli_test_read_file (temp_path).find ("new 199") == std::string::npos)
          _exit (2);
        // Ends the process at once, without destructors or exit handlers, which is as close to a
        // crash as a test can get.
        _exit (3);
      },
      nullptr);
  // The save runs in the child process, so this process keeps its store with all the new links and
  // has not yet written them.
  EXPECT_EXIT (oxli_sync_store_save (store, nullptr), testing::ExitedWithCode (3), "");
  // Without this, the save at the end would run the hook here and end the whole test program.
  _oxli_sync_store_set_write_hook (store, nullptr, nullptr);

  EXPECT_EQ (oxli_test_read_file (path), previous);
  g_autoptr (OxliSyncStore) again = store_at (path);
  load_ok (again);
  EXPECT_EQ (oxli_sync_store_get_link (again, "old"), 1);
  EXPECT_EQ (oxli_sync_store_get_link (again, "new 0"), -1);

  /* The crash's leftover does not stand in the way of the next save. */
  save_ok (store);
  // Loads into the store used above; its earlier contents are replaced, so the new link can only
  // come from the file.
  load_ok (again);
  EXPECT_EQ (oxli_sync_store_get_link (again, "new 199"), 201);
}

TEST (SyncStore, SaveReportsAFolderThatCannotBeMade)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  g_autoptr (OxliSyncStore) store = store_at (path);
  // This save creates the regular file that the second store then needs as a folder.
  save_ok (store);
  std::string previous = oxli_test_read_file (path);

  /* A file where the parent folder should be. */
  g_autoptr (OxliSyncStore) blocked = store_at (dir.file ("sync.json/inner.json"));
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (oxli_sync_store_save (blocked, &error));
  // Only the domain is checked, as the exact code is left open.
  EXPECT_EQ (error->domain, G_IO_ERROR);
  EXPECT_EQ (oxli_test_read_file (path), previous);
}

TEST (SyncStore, ProgrammingErrorsAreRefused)
{
  // A live object of the wrong type, so the type check has a real instance to look at and must
  // reject it by its class.
  g_autoptr (GObject) other = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  auto *wrong = reinterpret_cast<OxliSyncStore *> (other);
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync-store", "G_IS_FILE (file)");
    EXPECT_EQ (oxli_sync_store_new (nullptr), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync-store", "OXLI_IS_SYNC_STORE (self)");
    EXPECT_EQ (oxli_sync_store_get_link (wrong, "x"), -1);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync-store", "OXLI_IS_SYNC_STORE (self)");
    g_autoptr (GArray) plays = oxli_sync_store_list_plays (wrong);
    // A refused call still returns an array, only an empty one, so callers can read its length
    // without checking for null.
    ASSERT_NE (plays, nullptr);
    EXPECT_EQ (plays->len, 0u);
  }

  OxliTempDir dir;
  g_autoptr (OxliSyncStore) store = store_at (dir.file ("sync.json"));
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync-store", "path != NULL");
    EXPECT_EQ (oxli_sync_store_ensure (store, nullptr, OXLI_ASSET_SAVE), nullptr);
  }
  {
    OXLI_EXPECT_CRITICAL ("oxli-sync-store", "path != NULL");
    oxli_sync_store_mark_synced (store, nullptr, OXLI_ASSET_SAVE, 1, nullptr, "h", 1, "v");
  }
  {
    // Game ids start at 1, so 0 is refused and must leave no play record behind, which the last
    // check confirms.
    OXLI_EXPECT_CRITICAL ("oxli-sync-store", "rom_id > 0");
    oxli_sync_store_record_play (store, 0, 1, 1);
  }
  g_autoptr (GArray) plays = oxli_sync_store_list_plays (store);
  EXPECT_EQ (plays->len, 0u);
}

} // namespace

/* The desktop's server client against the real demo server over loopback:
 * every sign-in road and the operations a session makes. */

#include <string>

#include "oxli-client.h"
#include "oxli-error.h"

#include "demo-server-process.h"
#include "oxli-test.h"

namespace
{

// Both sign-in roads are expected to hand out this token, and sign_in() sets it directly where a
// test is about something else.
constexpr const char *demo_token
    = "oxd_7c1e9a4f2b8d6053e1a9c4f7b2d8e6a0c3f5b9d1e7a2c4f6b8d0e3a5c7f9b1d2";

/* Runs the main loop until the asynchronous call started by @start has
 * called back, and returns its result. */
template <typename Start>
GAsyncResult *
await (Start start)
{
  // oxli_test_keep_result is handed the address of this local, so the loop can watch it for the
  // callback. If none comes, the wait is recorded as a failure and null is returned. Callers keep
  // the result in a g_autoptr.
  GAsyncResult *result = nullptr;
  start (oxli_test_keep_result, &result);
  EXPECT_TRUE (oxli_test_run_until ([&] { return result != nullptr; }, 30000));
  return result;
}

// Each test gets a fixture of its own, and with it its own server process and temporary folder.
// The client is dropped in TearDown, before the server member is destroyed and the process
// stopped.
class ClientAgainstDemo : public testing::Test
{
protected:
  // Keeps the approval within the five polls that the device sign-in test makes at most.
  OxliDemoServerProcess server{ { { "DEMO_APPROVE_AFTER", "2" } } };
  OxliClient *client = nullptr;
  OxliTempDir dir;

  void SetUp () override
  {
    // A fatal failure in SetUp keeps the test body from running against a server that is not
    // there; TearDown still runs, and g_clear_object accepts the null client.
    ASSERT_FALSE (server.base_url ().empty ());
    client = oxli_client_new (server.base_url ().c_str ());
  }
  void TearDown () override { g_clear_object (&client); }

  void sign_in () { oxli_client_set_token (client, demo_token); }

  // The caller owns the array. EXPECT is used because ASSERT returns without a value and would not
  // compile here; so null may come back, and the tests check for it.
  GPtrArray *all_roms ()
  {
    g_autoptr (GAsyncResult) result = await ([&] (GAsyncReadyCallback cb, gpointer data) {
      oxli_client_list_all_roms_async (client, nullptr, cb, data);
    });
    g_autoptr (GError) error = nullptr;
    GPtrArray *roms = oxli_client_list_all_roms_finish (client, result, &error);
    EXPECT_NE (roms, nullptr) << (error ? error->message : "");
    return roms;
  }
};

} // namespace

TEST_F (ClientAgainstDemo, DeviceApprovalGivesTheServersToken)
{
  g_autoptr (GAsyncResult) started = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_device_auth_start_async (client, "Test Desktop", "0123456789abcdef", "0.9.9",
                                         nullptr, cb, data);
  });
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliDeviceAuth) auth = oxli_client_device_auth_start_finish (client, started, &error);
  // The streamed message is evaluated just on failure, when the error is set, so the null error of
  // a success is not touched.
  ASSERT_NE (auth, nullptr) << error->message;
  EXPECT_STREQ (auth->user_code, "OXLI-2026");

  /* The server approves after two polls; until then it says to wait. */
  g_autoptr (OxliDeviceToken) token = nullptr;
  int pending = 0;
  // The limit ends the test if approval never comes. A refusal on the way must be PENDING: another
  // error fails the test and is not taken for waiting.
  for (int poll = 0; poll < 5 && token == nullptr; poll++)
    {
      g_autoptr (GAsyncResult) polled = await ([&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_device_auth_poll_async (client, auth->device_code, nullptr, cb, data);
      });
      // A GError must be null before it is filled again, and a pending poll leaves one behind.
      g_clear_error (&error);
      token = oxli_client_device_auth_poll_finish (client, polled, &error);
      if (token == nullptr)
        {
          EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_PENDING)) << error->message;
          pending++;
        }
    }
  ASSERT_NE (token, nullptr);
  // Without a pending answer the waiting path would have gone untested.
  EXPECT_GE (pending, 1);
  EXPECT_STREQ (token->access_token, demo_token);
}

TEST_F (ClientAgainstDemo, PairingCodeGivesTheTokenAndWrongCodesAreRefused)
{
  // The accepted code goes first, so the wrong one has to be refused even for a client that has
  // just exchanged a good one.
  struct
  {
    const char *code;
    bool accepted;
  } cases[] = { { "4821-3957", true }, { "11111111", false } };
  for (const auto &c : cases)
    {
      g_autoptr (GAsyncResult) result = await ([&] (GAsyncReadyCallback cb, gpointer data) {
        oxli_client_exchange_pair_code_async (client, c.code, nullptr, cb, data);
      });
      g_autoptr (GError) error = nullptr;
      g_autoptr (OxliDeviceToken) token
          = oxli_client_exchange_pair_code_finish (client, result, &error);
      EXPECT_EQ (token != nullptr, c.accepted) << c.code;
      if (token)
        EXPECT_STREQ (token->access_token, demo_token);
      else
        EXPECT_EQ (error->domain, OXLI_ERROR) << c.code;
    }
}

TEST_F (ClientAgainstDemo, TokenOpensTheLibraryAndAWrongOneDoesNot)
{
  // Starts with a wrong token and replaces it on the same client, so the later calls also show
  // that a new token takes effect.
  oxli_client_set_token (client, "oxd_wrong");
  {
    g_autoptr (GAsyncResult) result = await ([&] (GAsyncReadyCallback cb, gpointer data) {
      oxli_client_get_username_async (client, nullptr, cb, data);
    });
    g_autoptr (GError) error = nullptr;
    g_autofree char *name = oxli_client_get_username_finish (client, result, &error);
    EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_UNAUTHORIZED));
  }

  sign_in ();
  g_autoptr (GAsyncResult) user = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_get_username_async (client, nullptr, cb, data);
  });
  g_autofree char *name = oxli_client_get_username_finish (client, user, nullptr);
  EXPECT_STREQ (name, "zandrel");

  g_autoptr (GAsyncResult) listed = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_list_platforms_async (client, nullptr, cb, data);
  });
  g_autoptr (GPtrArray) platforms = oxli_client_list_platforms_finish (client, listed, nullptr);
  ASSERT_NE (platforms, nullptr);
  // The sum over the platforms has to equal the length of the full list: platforms with 3 and 4
  // games need 7 entries. A listing that stops short would be caught by this.
  guint counted = 0;
  for (guint i = 0; i < platforms->len; i++)
    counted += oxli_platform_get_rom_count (OXLI_PLATFORM (g_ptr_array_index (platforms, i)));

  g_autoptr (GPtrArray) roms = all_roms ();
  ASSERT_NE (roms, nullptr);
  // Keeps an empty library from passing as 0 equal to 0.
  EXPECT_GT (roms->len, 0u);
  EXPECT_EQ (roms->len, counted);
}

TEST_F (ClientAgainstDemo, GameDownloadsWholeWithoutLeftovers)
{
  sign_in ();
  g_autoptr (GPtrArray) roms = all_roms ();
  ASSERT_NE (roms, nullptr);
  ASSERT_GT (roms->len, 0u);
  // Borrowed from @roms, which has to stay alive while the game is used.
  auto *rom = OXLI_ROM (g_ptr_array_index (roms, 0));

  std::string path = dir.file (oxli_rom_get_fs_name (rom));
  g_autoptr (GFile) destination = g_file_new_for_path (path.c_str ());
  // Starts at -1, which no file size equals, so a progress callback that is never called fails the
  // comparison below.
  gint64 last_received = -1;
  g_autoptr (GAsyncResult) result = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_download_rom_async (
        client, rom, destination,
        +[] (gint64 received, gint64, gpointer last) { *static_cast<gint64 *> (last) = received; },
        &last_received, nullptr, cb, data);
  });
  g_autoptr (GError) error = nullptr;
  ASSERT_TRUE (oxli_client_download_rom_finish (client, result, &error)) << error->message;

  /* The demo catalogue's listed sizes are made up; the archive is real. */
  std::string bytes = oxli_test_read_file (path);
  // Opening bytes of a zip or a 7z archive; an error page saved in its place would fail.
  EXPECT_TRUE (bytes.starts_with ("PK\x03\x04") || bytes.starts_with ("7z\xbc\xaf\x27\x1c"));
  EXPECT_EQ (last_received, static_cast<gint64> (bytes.size ()));
  g_autoptr (GDir) folder = g_dir_open (dir.path ().c_str (), 0, nullptr);
  // g_dir_read_name leaves out "." and "..", so the finished download alone gives 1.
  guint n_files = 0;
  while (g_dir_read_name (folder))
    n_files++;
  EXPECT_EQ (n_files, 1u) << "a temporary file was left behind";
}

TEST_F (ClientAgainstDemo, SaveUploadsAndComesBackByteForByte)
{
  sign_in ();
  g_autoptr (GPtrArray) roms = all_roms ();
  ASSERT_NE (roms, nullptr);
  gint64 rom_id = oxli_rom_get_id (OXLI_ROM (g_ptr_array_index (roms, 0)));

  std::string contents (3000, '\0');
  // The bytes run through all 256 values, as 13 is odd: index 20 gives 260, stored as 4. Zeros and
  // line breaks are among them, so a transfer that treats the save as text would show.
  for (size_t i = 0; i < contents.size (); i++)
    contents[i] = static_cast<char> (i * 13);
  oxli_test_write_file (dir.file ("Game.srm"), contents);
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("Game.srm").c_str ());

  OxliUploadOptions options = {};
  options.slot = "main";
  options.emulator = "retroarch-snes9x";
  g_autoptr (GAsyncResult) uploaded = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_upload_asset_async (client, OXLI_ASSET_SAVE, rom_id, file, &options, nullptr, cb,
                                    data);
  });
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliAsset) asset = oxli_client_upload_asset_finish (client, uploaded, &error);
  ASSERT_NE (asset, nullptr) << error->message;
  EXPECT_EQ (oxli_asset_get_rom_id (asset), rom_id);
  EXPECT_EQ (oxli_asset_get_size (asset), contents.size ());

  g_autoptr (GAsyncResult) listed = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_list_assets_async (client, OXLI_ASSET_SAVE, rom_id, nullptr, cb, data);
  });
  g_autoptr (GPtrArray) saves = oxli_client_list_assets_finish (client, listed, nullptr);
  ASSERT_NE (saves, nullptr);
  // The save is looked for by its id, at whatever place in the list.
  bool listed_it = false;
  for (guint i = 0; i < saves->len; i++)
    listed_it |= oxli_asset_get_id (OXLI_ASSET (g_ptr_array_index (saves, i)))
                 == oxli_asset_get_id (asset);
  EXPECT_TRUE (listed_it);

  // A different name, so the comparison reads the downloaded file and not the one uploaded.
  g_autoptr (GFile) back = g_file_new_for_path (dir.file ("back.srm").c_str ());
  g_autoptr (GAsyncResult) downloaded = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_download_asset_async (client, OXLI_ASSET_SAVE, oxli_asset_get_id (asset), back,
                                      nullptr, 0, nullptr, cb, data);
  });
  ASSERT_TRUE (oxli_client_download_asset_finish (client, downloaded, &error)) << error->message;
  EXPECT_EQ (oxli_test_read_file (dir.file ("back.srm")), contents);
}

TEST_F (ClientAgainstDemo, CollectionsAreMadeFilledAndDeleted)
{
  sign_in ();
  g_autoptr (GAsyncResult) created = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_create_collection_async (client, "Couch co-op", nullptr, FALSE, nullptr, cb, data);
  });
  g_autoptr (GError) error = nullptr;
  g_autoptr (OxliCollection) collection
      = oxli_client_create_collection_finish (client, created, &error);
  ASSERT_NE (collection, nullptr) << error->message;

  g_autoptr (GPtrArray) roms = all_roms ();
  ASSERT_NE (roms, nullptr);
  gint64 ids[] = { oxli_rom_get_id (OXLI_ROM (g_ptr_array_index (roms, 0))) };
  g_autoptr (GAsyncResult) updated = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_update_collection_async (client, oxli_collection_get_id (collection), "Couch co-op",
                                         nullptr, ids, 1, nullptr, cb, data);
  });
  g_autoptr (OxliCollection) filled
      = oxli_client_update_collection_finish (client, updated, &error);
  ASSERT_NE (filled, nullptr) << error->message;
  // Checks the object returned by the update; @collection is still the one from before it.
  EXPECT_TRUE (oxli_collection_contains (filled, ids[0]));

  g_autoptr (GAsyncResult) deleted = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_delete_collection_async (client, oxli_collection_get_id (collection), nullptr, cb,
                                         data);
  });
  EXPECT_TRUE (oxli_client_delete_collection_finish (client, deleted, &error));

  g_autoptr (GAsyncResult) listed = await ([&] (GAsyncReadyCallback cb, gpointer data) {
    oxli_client_list_collections_async (client, nullptr, cb, data);
  });
  g_autoptr (GPtrArray) collections = oxli_client_list_collections_finish (client, listed, nullptr);
  ASSERT_NE (collections, nullptr);
  // The local @collection outlives its deletion on the server and still supplies the id to look
  // for. An empty list passes.
  for (guint i = 0; i < collections->len; i++)
    EXPECT_NE (oxli_collection_get_id (OXLI_COLLECTION (g_ptr_array_index (collections, i))),
               oxli_collection_get_id (collection));
}

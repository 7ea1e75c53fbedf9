/*
 * Checks how a libretro core is fetched and installed, from building the download address, through
 * unpacking a zip held in memory, to the full asynchronous download. The address and zip tests
 * call the library directly, while the download tests share a fixture with a local TLS server, a
 * client session and a temporary cores folder. Those tests register answers on the server first,
 * then call a helper that starts the operation and runs until its callback has filled an Outcome.
 * Failure tests check the error code, and in many cases also that the folder or the servers were
 * left untouched.
 */
#include "oxli-core-installer.h"

#include <glib/gstdio.h>

#include <string>

#include "oxli-error.h"
#include "oxli-test.h"
#include "oxli-test-archives.h"
#include "oxli-test-http-server.h"
#include "oxli-test-tls-server.h"

namespace
{

// Collects the result of one asynchronous install. It owns the error, so tests read it without
// freeing it. Each install needs a fresh Outcome: with done still true from an earlier run, the
// wait in install() would have nothing to wait for.
struct Outcome
{
  bool done = false;
  std::string path;
  GError *error = nullptr;

  ~Outcome () { g_clear_error (&error); }
};

void
install (Outcome &outcome, SoupSession *session, const std::string &url,
         const std::string &cores_dir, const char *core, GCancellable *cancellable = nullptr)
{
  // The leading plus turns the captureless lambda into the plain function pointer that the C
  // callback parameter needs. Since it can't capture, the Outcome travels as user data.
  oxli_core_install_async (
      session, url.c_str (), cores_dir.c_str (), core, cancellable,
      +[] (GObject *, GAsyncResult *result, gpointer data) {
        auto *outcome = static_cast<Outcome *> (data);
        g_autofree char *path = oxli_core_install_finish (result, &outcome->error);
        // A null path, as returned on failure, becomes an empty string, because std::string must
        // not be built from null. The text is copied before g_autofree releases the original.
        outcome->path = path ? path : "";
        outcome->done = true;
      },
      &outcome);
  // Waiting here keeps the Outcome and the string arguments alive until the callback has run. A
  // failed ASSERT returns from this helper but not from the calling test, which goes on to its own
  // checks.
  ASSERT_TRUE (oxli_test_run_until ([&] { return outcome.done; }));
}

// Builds a zip with a single entry. The caller owns the returned bytes and holds them in a
// g_autoptr.
GBytes *
core_zip (const char *entry_path, const std::string &contents)
{
  return oxli_test_archive_bytes ("zip", { { entry_path, contents } });
}

bool
is_executable_file (const std::string &path)
{
  return g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR)
         && g_file_test (path.c_str (), G_FILE_TEST_IS_EXECUTABLE);
}

} // namespace

TEST (CoreAddress, DownloadUrlJoinsBaseAndCoreFile)
{
  // The rows fix how the slash is handled: one is added when the base lacks it, a trailing one
  // isn't doubled, and an empty base still gives a leading slash.
  struct Case
  {
    const char *base;
    const char *expected;
  } cases[] = {
    { "https://example.org/cores", "https://example.org/cores/snes9x_libretro.so.zip" },
    { "https://example.org/latest/", "https://example.org/latest/snes9x_libretro.so.zip" },
    { "", "/snes9x_libretro.so.zip" },
  };
  for (const auto &c : cases)
    {
      g_autofree char *url = oxli_core_download_url (c.base, "snes9x");
      EXPECT_STREQ (url, c.expected) << c.base;
    }

  OXLI_EXPECT_CRITICAL ("oxli-emulators", "base_url != NULL && core != NULL");
  EXPECT_EQ (oxli_core_download_url (nullptr, "snes9x"), nullptr);
}

TEST (CoreAddress, DefaultIsTheBuildServersNightlyFolderOverHttps)
{
  // The x32 ABI defines __x86_64__ as well as __ILP32__, so the full address is expected just for
  // x86_64 with 64-bit pointers. Other targets may get null, which skips the test, or an address
  // checked by its start and end.
  const char *url = oxli_core_default_buildbot_url ();
#if defined(__x86_64__) && !defined(__ILP32__)
  EXPECT_STREQ (url, "https://buildbot.libretro.com/nightly/linux/x86_64/latest/");
#else
  if (url == nullptr)
    GTEST_SKIP () << "the build server has no cores for this architecture";
  EXPECT_TRUE (g_str_has_prefix (url, "https://" OXLI_CORE_BUILDBOT_HOST "/nightly/linux/"));
  EXPECT_TRUE (g_str_has_suffix (url, "/latest/"));
#endif
}

TEST (CoreFromZip, PutsTheSharedLibraryInPlaceAsAnExecutableFile)
{
  OxliTempDir dir;
  // The test doesn't create this nested folder itself. The second case then installs over the file
  // left by the first, so replacing an existing core is covered too.
  std::string cores = dir.file ("config/cores");
  std::string library = oxli_test_noise (200000);
  struct Case
  {
    const char *entry;
  } cases[] = { { "snes9x_libretro.so" }, { "build/linux/snes9x_libretro.so" } };
  for (const auto &c : cases)
    {
      g_autoptr (GBytes) zip = core_zip (c.entry, library);
      g_autoptr (GError) error = nullptr;
      g_autofree char *path = oxli_core_install_from_zip (zip, cores.c_str (), "snes9x", &error);
      // The streamed message is evaluated only when the assertion fails, so error isn't
      // dereferenced while it is still null after a success.
      ASSERT_NE (path, nullptr) << c.entry << ": " << error->message;
      EXPECT_EQ (std::string (path), cores + "/snes9x_libretro.so");
      EXPECT_EQ (oxli_test_read_file (path), library);
      EXPECT_TRUE (is_executable_file (path));
      std::string temporary = cores + "/snes9x_libretro.so.part";
      EXPECT_FALSE (g_file_test (temporary.c_str (), G_FILE_TEST_EXISTS));
    }
}

TEST (CoreFromZip, TakesTheFirstRegularFileOfThatName)
{
  OxliTempDir dir;
  // Entry order matters here. The symlink carries the wanted name and comes first, so it has to be
  // passed over for not being a regular file; then "a/" must win over "b/", and the other core
  // must not be unpacked.
  g_autoptr (GBytes) zip = oxli_test_archive_bytes (
      "zip", { { "readme.txt", "read me" },
               { "snes9x_libretro.so", "/etc/passwd", OxliTestArchiveEntry::SYMLINK },
               { "bsnes_libretro.so", "other core" },
               { "a/snes9x_libretro.so", "first" },
               { "b/snes9x_libretro.so", "second" } });
  g_autoptr (GError) error = nullptr;
  g_autofree char *path = oxli_core_install_from_zip (zip, dir.path ().c_str (), "snes9x", &error);
  ASSERT_NE (path, nullptr) << error->message;
  EXPECT_EQ (oxli_test_read_file (path), "first");
  EXPECT_FALSE (g_file_test (dir.file ("bsnes_libretro.so").c_str (), G_FILE_TEST_EXISTS));
}

TEST (CoreFromZip, FailuresLeaveTheFolderAsItWas)
{
  g_autoptr (GBytes) readme_only = core_zip ("readme.txt", "no core here");
  g_autoptr (GBytes) good = core_zip ("snes9x_libretro.so", "core");
  g_autoptr (GBytes) not_zip = g_bytes_new_static ("this is no zip file", 19);
  // A zip local header has 30 fixed bytes followed by the entry name, here 18 characters. Cutting
  // at 40 therefore ends the data after 10 characters of the name, before any file contents.
  g_autoptr (GBytes) truncated = g_bytes_new_from_bytes (good, 0, 40);
  struct Case
  {
    GBytes *zip;
    const char *core;
    int code;
  } cases[] = {
    { readme_only, "snes9x", OXLI_ERROR_BAD_RESPONSE },
    { not_zip, "snes9x", OXLI_ERROR_BAD_RESPONSE },
    { truncated, "snes9x", OXLI_ERROR_BAD_RESPONSE },
    { good, "../evil", OXLI_ERROR_INVALID_INPUT },
    { good, "", OXLI_ERROR_INVALID_INPUT },
    { good, "snes9x/..", OXLI_ERROR_INVALID_INPUT },
    { good, "snes.9x", OXLI_ERROR_INVALID_INPUT },
  };
  for (const auto &c : cases)
    {
      OxliTempDir dir;
      std::string cores = dir.file ("cores");
      g_mkdir (cores.c_str (), 0755);
      oxli_test_write_file (cores + "/snes9x_libretro.so", "old core");

      g_autoptr (GError) error = nullptr;
      g_autofree char *path = oxli_core_install_from_zip (c.zip, cores.c_str (), c.core, &error);
      EXPECT_EQ (path, nullptr) << c.core;
      EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, c.code)) << c.core;

      // Listing the whole folder reveals a leftover under any name, including a temporary file.
      // g_dir_read_name omits "." and "..", so the old core should be the single entry.
      g_autoptr (GDir) listing = g_dir_open (cores.c_str (), 0, nullptr);
      std::string names;
      while (const char *name = g_dir_read_name (listing))
        names += std::string (name) + ";";
      EXPECT_EQ (names, "snes9x_libretro.so;") << c.core;
      EXPECT_EQ (oxli_test_read_file (cores + "/snes9x_libretro.so"), "old core");
      // Joined to the cores folder, "../evil" would land one level up, outside the listing above,
      // so that place is checked separately.
      EXPECT_FALSE (g_file_test (dir.file ("evil_libretro.so").c_str (), G_FILE_TEST_EXISTS));
    }

  OXLI_EXPECT_CRITICAL ("oxli-emulators", "zip != NULL && cores_dir != NULL");
  EXPECT_EQ (oxli_core_install_from_zip (nullptr, "/tmp", "snes9x", nullptr), nullptr);
}

TEST (CoreFromZip, ALinkLeftAtTheTemporaryNameIsNotWrittenThrough)
{
  OxliTempDir dir;
  std::string cores = dir.file ("cores");
  std::string outside = dir.file ("outside");
  oxli_test_write_file (outside, "keep me");
  g_mkdir (cores.c_str (), 0755);
  // If the installer opened the temporary name and followed this link, "new core" would overwrite
  // the file outside the cores folder.
  ASSERT_EQ (symlink (outside.c_str (), (cores + "/snes9x_libretro.so.part").c_str ()), 0);

  g_autoptr (GBytes) zip = core_zip ("snes9x_libretro.so", "new core");
  g_autoptr (GError) error = nullptr;
  g_autofree char *path = oxli_core_install_from_zip (zip, cores.c_str (), "snes9x", &error);
  ASSERT_NE (path, nullptr) << error->message;
  EXPECT_EQ (oxli_test_read_file (path), "new core");
  EXPECT_EQ (oxli_test_read_file (outside), "keep me");
  EXPECT_FALSE (g_file_test ((cores + "/snes9x_libretro.so.part").c_str (), G_FILE_TEST_EXISTS));
}

// Members are initialised in declaration order, so server must stay above session, and dir above
// cores. The destructor body drops the session before the server member is destroyed.
class CoreInstall : public testing::Test
{
protected:
  OxliTestTlsServer server;
  SoupSession *session = server.new_client_session ();
  OxliTempDir dir;
  std::string cores = dir.file ("cores");

  ~CoreInstall () override { g_object_unref (session); }

  std::string base () const { return server.url ("/nightly/linux/x86_64/latest/"); }
  std::string address (const char *core) const
  {
    // The returned std::string copies the text before g_autofree releases it.
    g_autofree char *url = oxli_core_download_url (base ().c_str (), core);
    return url;
  }
};

TEST_F (CoreInstall, DownloadsTheZipAndInstallsTheCore)
{
  g_autoptr (GBytes) zip = core_zip ("snes9x_libretro.so", "the snes9x core");
  server.serve ("/nightly/linux/x86_64/latest/snes9x_libretro.so.zip", zip, "application/zip");

  Outcome outcome;
  install (outcome, session, address ("snes9x"), cores, "snes9x");
  ASSERT_EQ (outcome.error, nullptr) << outcome.error->message;
  EXPECT_EQ (outcome.path, cores + "/snes9x_libretro.so");
  EXPECT_EQ (oxli_test_read_file (outcome.path), "the snes9x core");
  EXPECT_TRUE (is_executable_file (outcome.path));
}

TEST_F (CoreInstall, ServerAnswersBecomeErrors)
{
  server.handle ("/nightly/linux/x86_64/latest/broken_libretro.so.zip", [] (SoupServerMessage *m) {
    soup_server_message_set_status (m, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
  });
  g_autoptr (GBytes) html = g_bytes_new_static ("<html>", 6);
  server.serve ("/nightly/linux/x86_64/latest/page_libretro.so.zip", html, "text/html");

  struct Case
  {
    const char *core;
    int code;
    const char *fragment;
  } cases[] = {
    { "nosuchcore", OXLI_ERROR_NOT_FOUND, "has no nosuchcore core" },
    { "broken", OXLI_ERROR_NETWORK, "(500 Internal Server Error)" },
    { "page", OXLI_ERROR_BAD_RESPONSE, "not a zip file" },
  };
  for (const auto &c : cases)
    {
      Outcome outcome;
      install (outcome, session, address (c.core), cores, c.core);
      ASSERT_NE (outcome.error, nullptr) << c.core;
      EXPECT_TRUE (g_error_matches (outcome.error, OXLI_ERROR, c.code)) << outcome.error->message;
      EXPECT_NE (strstr (outcome.error->message, c.fragment), nullptr) << outcome.error->message;
    }
  EXPECT_FALSE (g_file_test ((cores + "/nosuchcore_libretro.so").c_str (), G_FILE_TEST_EXISTS));
}

TEST_F (CoreInstall, RefusesAddressesThatAreNotSecureOrNotAddresses)
{
  OxliTestServer plain;

  struct Case
  {
    // A std::string, since some addresses are built at run time and a pointer into such a
    // temporary would dangle.
    std::string url;
    const char *core;
    const char *fragment;
  } cases[] = {
    { plain.url ("/latest/snes9x_libretro.so.zip"), "snes9x", "https only" },
    { "ftp://example.org/snes9x_libretro.so.zip", "snes9x", "is not a web address" },
    { "no address at all", "snes9x", "is not a web address" },
    { address ("snes9x"), "../snes9x", "No core to download" },
  };
  for (const auto &c : cases)
    {
      Outcome outcome;
      install (outcome, session, c.url, cores, c.core);
      ASSERT_NE (outcome.error, nullptr) << c.url;
      EXPECT_TRUE (g_error_matches (outcome.error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT))
          << outcome.error->message;
      EXPECT_NE (strstr (outcome.error->message, c.fragment), nullptr) << outcome.error->message;
    }
  // Empty request lists on both servers and a missing cores folder show that the refusal comes
  // before any network or disk work.
  EXPECT_TRUE (plain.requests ().empty ());
  EXPECT_TRUE (server.requests ().empty ());
  EXPECT_FALSE (g_file_test (cores.c_str (), G_FILE_TEST_EXISTS));
}

TEST_F (CoreInstall, FollowsRedirectsOnlyToHttps)
{
  OxliTestServer plain;
  g_autoptr (GBytes) zip = core_zip ("snes9x_libretro.so", "moved core");
  server.serve ("/mirror/snes9x_libretro.so.zip", zip);
  auto redirect_to = [] (std::string location) {
    // The location is captured by value because the handler runs during a later install, after
    // redirect_to has returned and its parameter is gone.
    return [location] (SoupServerMessage *m) {
      soup_server_message_set_redirect (m, SOUP_STATUS_FOUND, location.c_str ());
    };
  };
  server.handle ("/nightly/linux/x86_64/latest/snes9x_libretro.so.zip",
                 redirect_to ("/mirror/snes9x_libretro.so.zip"));
  server.handle ("/nightly/linux/x86_64/latest/plain_libretro.so.zip",
                 redirect_to (plain.url ("/mirror/snes9x_libretro.so.zip")));
  // This address redirects to itself, so the install must give up with an error for its callback
  // to run at all.
  server.handle ("/loop/snes9x_libretro.so.zip", redirect_to ("/loop/snes9x_libretro.so.zip"));

  Outcome moved;
  install (moved, session, address ("snes9x"), cores, "snes9x");
  ASSERT_EQ (moved.error, nullptr) << moved.error->message;
  EXPECT_EQ (oxli_test_read_file (moved.path), "moved core");

  Outcome downgraded;
  install (downgraded, session, address ("plain"), cores, "plain");
  ASSERT_NE (downgraded.error, nullptr);
  EXPECT_TRUE (g_error_matches (downgraded.error, OXLI_ERROR, OXLI_ERROR_NETWORK));
  EXPECT_NE (strstr (downgraded.error->message, "not a secure address"), nullptr);
  // The error alone wouldn't prove that the plain server was left alone; its empty request list
  // does.
  EXPECT_TRUE (plain.requests ().empty ());

  Outcome loop;
  install (loop, session, server.url ("/loop/snes9x_libretro.so.zip"), cores, "snes9x");
  ASSERT_NE (loop.error, nullptr);
  EXPECT_TRUE (g_error_matches (loop.error, OXLI_ERROR, OXLI_ERROR_NETWORK));
}

TEST_F (CoreInstall, RefusesADownloadAnnouncedAsTooLarge)
{
  server.handle ("/nightly/linux/x86_64/latest/huge_libretro.so.zip", [] (SoupServerMessage *m) {
    soup_server_message_set_status (m, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers (m);
    // Announces 300 * 1024 * 1024 = 314572800 bytes while the handler sets no body, so the refusal
    // has to rest on the announced length.
    soup_message_headers_set_content_length (headers, goffset (300) * 1024 * 1024);
  });
  Outcome outcome;
  install (outcome, session, address ("huge"), cores, "huge");
  ASSERT_NE (outcome.error, nullptr);
  EXPECT_TRUE (g_error_matches (outcome.error, OXLI_ERROR, OXLI_ERROR_TOO_LARGE))
      << outcome.error->message;
}

TEST_F (CoreInstall, CancellationEndsWithTheCancelledError)
{
  g_autoptr (GBytes) zip = core_zip ("snes9x_libretro.so", "core");
  server.serve ("/nightly/linux/x86_64/latest/snes9x_libretro.so.zip", zip);
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  // Cancelled before the install starts, yet the callback must still run, or the helper's wait
  // would not succeed. The error keeps GIO's own domain instead of OXLI_ERROR.
  g_cancellable_cancel (cancellable);
  Outcome outcome;
  install (outcome, session, address ("snes9x"), cores, "snes9x", cancellable);
  EXPECT_TRUE (g_error_matches (outcome.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  EXPECT_FALSE (g_file_test ((cores + "/snes9x_libretro.so").c_str (), G_FILE_TEST_EXISTS));
}

TEST (CoreInstallFinish, RefusesAResultOfAnotherOperation)
{
  g_autoptr (GTask) task = g_task_new (nullptr, nullptr, nullptr, nullptr);
  // The task holds a finished string result, so a null return shows that the finish function
  // rejects the task for its origin, not for lacking a value. The task keeps ownership of the
  // string and frees it with g_free.
  g_task_return_pointer (task, g_strdup ("x"), g_free);
  OXLI_EXPECT_CRITICAL ("oxli-emulators", "g_task_is_valid");
  EXPECT_EQ (oxli_core_install_finish (G_ASYNC_RESULT (task), nullptr), nullptr);
}

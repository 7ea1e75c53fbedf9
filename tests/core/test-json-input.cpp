/* Every reader of JSON from outside the program takes exactly one value:
 * text with several is refused the way that reader refuses any other
 * document it cannot use, never with an abort. */

#include <string>
#include <tuple>

#include "oxli-controls.h"
#include "oxli-error.h"
#include "oxli-save-locations.h"
#include "oxli-sync-store.h"
#include "oxli-test.h"
#include "oxli-theme.h"

namespace
{

// Brings one JSON reader into a common shape, so that a single test can drive functions that
// return a store, a theme, an array or a plain flag.
struct Reader
{
  // Goes into the name of the test, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  /* Reads @text; FALSE with @error when it is refused. */
  bool (*read) (const std::string &text, GError **error);
  // The whole error message, compared exactly. It is the same for each of the texts.
  const char *message;
};

bool
read_sync_store (const std::string &text, GError **error)
{
  OxliTempDir dir;
  std::string path = dir.file ("sync.json");
  oxli_test_write_file (path, text);
  g_autoptr (GFile) file = g_file_new_for_path (path.c_str ());
  g_autoptr (OxliSyncStore) store = oxli_sync_store_new (file);
  // Has to exist before the load, since the load is what logs the warning.
  OxliExpectLog moved ("oxli-sync-store", G_LOG_LEVEL_WARNING, "is damaged");
  bool loaded = oxli_sync_store_load (store, error);
  /* Damaged files are set aside, so the next start begins afresh. */
  EXPECT_FALSE (g_file_test (path.c_str (), G_FILE_TEST_EXISTS));
  return loaded;
}

bool
read_theme (const std::string &text, GError **error)
{
  // Only whether a theme came back matters. It is released on return, while the error stays with
  // the caller.
  g_autoptr (OxliTheme) theme
      = oxli_theme_new_from_data ("t", text.data (), static_cast<gssize> (text.size ()), error);
  return theme != nullptr;
}

// Takes the way through a file and must end in the same error as read_theme.
bool
read_theme_file (const std::string &text, GError **error)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("t.json"), text);
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("t.json").c_str ());
  g_autoptr (OxliTheme) theme = oxli_theme_new_from_file (file, error);
  return theme != nullptr;
}

bool
read_pywal (const std::string &text, GError **error)
{
  g_autoptr (OxliTheme) theme
      = oxli_theme_new_from_pywal (text.data (), static_cast<gssize> (text.size ()), error);
  return theme != nullptr;
}

bool
read_save_locations (const std::string &text, GError **error)
{
  // No length is passed here, unlike for the themes, so the text counts up to its terminating
  // zero.
  g_autoptr (GPtrArray) locations = oxli_save_locations_from_json (text.c_str (), error);
  return locations != nullptr;
}

bool
read_controls (const std::string &text, GError **error)
{
  OxliTempDir dir;
  oxli_test_write_file (dir.file ("controls.json"), text);
  g_autoptr (GFile) file = g_file_new_for_path (dir.file ("controls.json").c_str ());
  // New controls for each text, so nothing from an earlier load can affect the result.
  g_autoptr (OxliControls) controls = oxli_controls_new ();
  return oxli_controls_load (controls, file, error);
}

constexpr Reader readers[] = {
  { "sync_store", read_sync_store, "The sync database is damaged" },
  { "theme", read_theme, "A theme must be a JSON object" },
  { "theme_file", read_theme_file, "A theme must be a JSON object" },
  { "pywal", read_pywal, "Not a pywal colors.json" },
  { "save_locations", read_save_locations, "Saved locations are not a list" },
  { "controls", read_controls, "The controls file is not a JSON object" },
};

/* Each would be a usable document if only its first value counted. */
constexpr const char *several_values[] = { "{} {}", "[] {}", "1{}" };

// Pairs each of the 6 readers with each of the 3 texts, which gives 18 tests.
class SeveralValues : public testing::TestWithParam<std::tuple<Reader, const char *>>
{
};

TEST_P (SeveralValues, AreRefusedAsAnUnusableDocument)
{
  const auto &[reader, text] = GetParam ();
  g_autoptr (GError) error = nullptr;
  EXPECT_FALSE (reader.read (text, &error));
  // An assertion and not an expectation, because the lines after it read error->message.
  ASSERT_NE (error, nullptr);
  EXPECT_TRUE (g_error_matches (error, OXLI_ERROR, OXLI_ERROR_INVALID_INPUT)) << error->message;
  EXPECT_STREQ (error->message, reader.message);
}

INSTANTIATE_TEST_SUITE_P (Readers, SeveralValues,
                          testing::Combine (testing::ValuesIn (readers),
                                            testing::ValuesIn (several_values)),
                          [] (const auto &info) {
                            // The texts hold braces and spaces, which a test name may not, so
                            // their position is used. The second list varies fastest: index 4 is
                            // the second reader with the second text (4 % 3 = 1) and gives
                            // "theme_1".
                            return std::string (std::get<0> (info.param).name) + "_"
                                   + std::to_string (info.index % std::size (several_values));
                          });

} // namespace

// Searches a list of schema folders, those beside the executable first, for a schema whose
// "schema-version" default equals the program version, and takes the first exact match. Failing
// that, it weighs a single candidate, the default source's before one from the folders, by its
// version number. An equal or higher number is accepted with a warning; a lower or absent one is
// refused, and the second entry point words that refusal for the user.
#define G_LOG_DOMAIN "oxli-app"

#include "config.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "oxli-application-private.h"

namespace
{

constexpr const char *program_version = PACKAGE_VERSION;

struct Version
{
  std::array<guint, 3> parts{};
  int parsed = 0;
};

// Reads up to three leading numbers: "1.4" gives {1, 4, 0} with parsed 2, and "1.4.2-rc1" gives
// {1, 4, 2} with parsed 3. Text that starts with no number gives parsed 0, which the caller treats
// as no version.
Version
parse_version (const char *text)
{
  Version v;
  v.parsed = std::sscanf (text, "%u.%u.%u", &v.parts[0], &v.parts[1], &v.parts[2]);
  // sscanf returns EOF, which is negative, for an empty string; the loop below would then start
  // before the array.
  if (v.parsed < 0)
    v.parsed = 0;
  /* Components that did not parse count as 0. */
  for (int i = v.parsed; i < 3; i++)
    v.parts[i] = 0;
  return v;
}

char *
schema_version (GSettingsSchema *schema)
{
  // GLib aborts the program when asked for a key the schema lacks, so this check must come before
  // the lookup.
  if (schema == nullptr || !g_settings_schema_has_key (schema, "schema-version"))
    return nullptr;
  g_autoptr (GSettingsSchemaKey) key = g_settings_schema_get_key (schema, "schema-version");
  // The version is the key's default, part of the schema itself, so a value stored by the user has
  // no effect on it.
  g_autoptr (GVariant) value = g_settings_schema_key_get_default_value (key);
  if (!g_variant_is_of_type (value, G_VARIANT_TYPE_STRING))
    return nullptr;
  return g_variant_dup_string (value, nullptr);
}

bool
schema_is_ours (GSettingsSchema *schema)
{
  g_autofree char *version = schema_version (schema);
  return version != nullptr && g_str_equal (version, program_version);
}

std::vector<std::string>
candidate_folders ()
{
  std::vector<std::string> folders;
  std::vector<std::string> bases;

  g_autofree char *exe = g_file_read_link ("/proc/self/exe", nullptr);
  if (exe != nullptr)
    {
      g_autofree char *dir = g_path_get_dirname (exe);
      // This folder is searched as it stands, while the "share" bases get their schema subfolders
      // appended below.
      g_autofree char *data = g_build_filename (dir, "..", "data", nullptr);
      g_autofree char *share = g_build_filename (dir, "..", "share", nullptr);
      folders.emplace_back (data);
      bases.emplace_back (share);
    }
  bases.emplace_back (DATADIR);

  g_autofree char *versioned = g_strdup_printf ("oxli-desktop-%s", program_version);
  for (const auto &base : bases)
    {
      g_autofree char *plain = g_build_filename (base.c_str (), "glib-2.0", "schemas", nullptr);
      g_autofree char *nix = g_build_filename (base.c_str (), "gsettings-schemas", versioned,
                                               "glib-2.0", "schemas", nullptr);
      folders.emplace_back (plain);
      folders.emplace_back (nix);
    }
  return folders;
}

} // namespace

GSettingsSchema *
_oxli_application_find_schema (const char *schema_id, OxliSchemaMatch *match)
{
  g_autoptr (GSettingsSchema) first_found = nullptr;

  for (const auto &folder : candidate_folders ())
    {
      if (!g_file_test (folder.c_str (), G_FILE_TEST_IS_DIR))
        continue;
      // With no parent source and a non-recursive lookup, a hit is known to come from this very
      // folder.
      g_autoptr (GSettingsSchemaSource) source
          = g_settings_schema_source_new_from_directory (folder.c_str (), nullptr, FALSE, nullptr);
      if (source == nullptr)
        continue;
      g_autoptr (GSettingsSchema) schema
          = g_settings_schema_source_lookup (source, schema_id, FALSE);
      if (schema == nullptr)
        continue;
      if (schema_is_ours (schema))
        {
          *match = OXLI_SCHEMA_OURS;
          return g_steal_pointer (&schema);
        }
      if (first_found == nullptr)
        first_found = g_steal_pointer (&schema);
    }

  // The default source is borrowed and must not be unreferenced, unlike the ones opened above.
  GSettingsSchemaSource *fallback = g_settings_schema_source_get_default ();
  g_autoptr (GSettingsSchema) found = nullptr;
  if (fallback != nullptr)
    found = g_settings_schema_source_lookup (fallback, schema_id, TRUE);
  if (found != nullptr && schema_is_ours (found))
    {
      *match = OXLI_SCHEMA_OURS;
      return g_steal_pointer (&found);
    }
  if (found == nullptr)
    found = g_steal_pointer (&first_found);
  if (found == nullptr)
    {
      *match = OXLI_SCHEMA_MISSING;
      return nullptr;
    }

  g_autofree char *version = schema_version (found);
  if (version != nullptr)
    {
      Version theirs = parse_version (version);
      Version ours = parse_version (program_version);
      // std::array compares element by element as numbers, so 1.10.0 ranks above 1.9.3. Equal
      // numbers under different text, such as 1.4.0-rc1 beside 1.4.0, also pass.
      if (theirs.parsed > 0 && theirs.parts >= ours.parts)
        {
          g_warning ("Using a settings schema from another version of Oxli Desktop");
          *match = OXLI_SCHEMA_NEWER;
          return g_steal_pointer (&found);
        }
    }
  *match = OXLI_SCHEMA_OLDER;
  return nullptr;
}

char *
_oxli_application_schema_message (const char *schema_id, OxliSchemaMatch match)
{
  const char *reason = match == OXLI_SCHEMA_OLDER ? ": the one found is from an older version" : "";
  const char *hint
      = g_getenv ("GSETTINGS_SCHEMA_DIR") != nullptr
            ? "GSETTINGS_SCHEMA_DIR is set, often by a nix-shell; check what it points to.\n"
            : "An older copy may be in ~/.local/share/glib-2.0/schemas.\n";
  return g_strdup_printf (
      "Oxli Desktop %s cannot find its own settings schema (%s)%s.\n%sRemove the "
      "old one, or reinstall, then run glib-compile-schemas on its folder.\n",
      program_version, schema_id, reason, hint);
}

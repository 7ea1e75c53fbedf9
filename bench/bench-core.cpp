/* Figures for the core library's data model and content hash:
 *
 *   bench-core [GAMES] [HASH-MIB]
 *
 * builds GAMES (20000) game objects from generated server JSON, beside the
 * time json-glib alone needs for the same bytes, and hashes a HASH-MIB
 * (512) MiB file beside md5sum. */

#include <malloc.h>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oxli-hash.h"
#include "oxli-models.h"

namespace
{

// Each field is derived from the index alone, so the same count gives the same bytes on every run.
std::string
generate_library (guint n_games)
{
  const char *genres[] = { "Action",  "Adventure", "Platform", "Puzzle", "Role-playing (RPG)",
                           "Shooter", "Racing",    "Sport" };
  const char *platforms[] = { "snes", "n64", "gba", "gc", "wii", "psx", "ps2", "genesis" };
  GString *json = g_string_new ("[");
  for (guint i = 0; i < n_games; i++)
    {
      // Platform and id share one remainder and stay paired: game 10 gets "gba" and id 3.
      const char *slug = platforms[i % G_N_ELEMENTS (platforms)];
      // The day is i % 9 + 1, a single digit after the fixed 0. Genres pair i % 8 with (i / 8) %
      // 8, so game 10 gets "Platform" and "Adventure", while game 9 gets "Adventure" twice.
      g_string_append_printf (
          json,
          "%s{\"id\": %u, \"platform_id\": %u, \"platform_slug\": \"%s\", "
          "\"platform_fs_slug\": \"%s\", \"platform_display_name\": \"Platform %s\", "
          "\"name\": \"Generated Game %u\", \"fs_name\": \"Generated Game %u (USA).zip\", "
          "\"fs_name_no_ext\": \"Generated Game %u (USA)\", \"fs_size_bytes\": %u, "
          "\"summary\": \"A generated game used to measure how fast the library loads. It has "
          "a summary of a typical length, some metadata and cover paths.\", "
          "\"path_cover_small\": \"/assets/oxli/resources/roms/%u/cover/small.png\", "
          "\"path_cover_large\": \"/assets/oxli/resources/roms/%u/cover/big.png\", "
          "\"regions\": [\"USA\", \"Europe\"], \"has_multiple_files\": false, "
          "\"rom_user\": {\"last_played\": \"2026-06-0%uT12:00:00Z\"}, "
          "\"metadatum\": {\"genres\": [\"%s\", \"%s\"], \"franchises\": [\"Series %u\"], "
          "\"companies\": [\"Studio %u\", \"Publisher %u\"], "
          "\"game_modes\": [\"Single player\", \"Multiplayer\"], \"player_count\": \"1-4\"}}",
          i ? ", " : "", i + 1, i % 8 + 1, slug, slug, slug, i, i, i, 1048576 + i, i, i, i % 9 + 1,
          genres[i % G_N_ELEMENTS (genres)], genres[(i / 8) % G_N_ELEMENTS (genres)], i % 300,
          i % 50, i % 20);
    }
  g_string_append (json, "]");
  return std::string (json->str, json->len);
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; nine
// values give the fifth smallest, and an even count gives the upper of the two middle ones.
double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  return values[values.size () / 2];
}

// The caller owns the parser, and the nodes read from it live only as long as it does. A parse
// failure aborts the program.
JsonParser *
parse (const std::string &json)
{
  JsonParser *parser = json_parser_new_immutable ();
  if (!json_parser_load_from_data (parser, json.data (), json.size (), nullptr))
    g_error ("generated JSON does not parse");
  return parser;
}

void
bench_models (guint n_games)
{
  std::string json = generate_library (n_games);
  constexpr int rounds = 9;
  std::vector<double> parse_only, parse_and_build, build_only;
  size_t heap_per_game = 0;

  /* The two kinds of round take turns, so that a slow spell of the machine
   * falls on both; the building is timed inside its own round. */
  auto parse_round = [&] {
    gint64 start = g_get_monotonic_time ();
    g_autoptr (JsonParser) parser = parse (json);
    // The time is taken before the parser goes out of scope, so freeing the document is not
    // counted.
    parse_only.push_back ((g_get_monotonic_time () - start) / 1e6);
  };
  auto build_round = [&] {
    gint64 start = g_get_monotonic_time ();
    g_autoptr (JsonParser) parser = parse (json);
    gint64 parsed = g_get_monotonic_time ();
    // Read after parsing, so that the document's own memory stays out of the figure per game.
    size_t heap_before = mallinfo2 ().uordblks;
    JsonArray *array = json_node_get_array (json_parser_get_root (parser));
    // The array owns the game objects and, being declared after the parser, is released before it.
    g_autoptr (GPtrArray) games = g_ptr_array_new_full (n_games, g_object_unref);
    for (guint i = 0; i < json_array_get_length (array); i++)
      g_ptr_array_add (games,
                       oxli_rom_new_from_json (json_array_get_object_element (array, i), nullptr));
    // Taken while games and document are still alive, which keeps their teardown out of both
    // times.
    gint64 end = g_get_monotonic_time ();
    parse_and_build.push_back ((end - start) / 1e6);
    build_only.push_back ((end - parsed) / 1e6);
    // Must be read before the array is released. Each round overwrites the figure, so the last one
    // is printed.
    heap_per_game = (mallinfo2 ().uordblks - heap_before) / n_games;
  };
  for (int round = 0; round < rounds; round++)
    {
      // Of nine rounds, five start with the plain parse and four with the build.
      if (round % 2 == 0)
        {
          parse_round ();
          build_round ();
        }
      else
        {
          build_round ();
          parse_round ();
        }
    }

  // Each median is picked on its own, so the build time need not equal the total minus the parse
  // time.
  double parse_s = median (parse_only), total_s = median (parse_and_build);
  double build_s = median (build_only);
  g_print ("library of %u games, %.1f MiB of JSON (median of %d rounds)\n", n_games,
           json.size () / 1048576.0, rounds);
  g_print ("  json-glib parse alone:      %8.1f ms\n", parse_s * 1e3);
  g_print ("  parse + build game objects: %8.1f ms  (%.0f games/s)\n", total_s * 1e3,
           n_games / total_s);
  g_print ("  building objects alone:     %8.1f ms  (%.0f games/s)\n", build_s * 1e3,
           n_games / build_s);
  g_print ("  ratio parse+build / parse:  %8.2f\n", total_s / parse_s);
  g_print ("  heap per game object:       %8zu bytes\n", heap_per_game);
}

// Returns wall-clock seconds including process start, or -1 when md5sum is not found or cannot be
// started.
double
time_md5sum (const char *path)
{
  g_autofree char *md5sum = g_find_program_in_path ("md5sum");
  if (md5sum == nullptr)
    return -1;
  const char *argv[] = { md5sum, path, nullptr };
  gint64 start = g_get_monotonic_time ();
  if (!g_spawn_sync (nullptr, const_cast<char **> (argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
    return -1;
  return (g_get_monotonic_time () - start) / 1e6;
}

void
bench_hash (guint mib)
{
  g_autofree char *path = g_build_filename (g_get_tmp_dir (), "oxli-bench-hash.bin", nullptr);
  {
    // One block is reused for the whole file, so memory use does not grow with the file size; the
    // scope frees it before hashing starts.
    std::vector<char> block (1 << 20);
    // The product alone repeats every 256 bytes; the shifted term adds one every 512, so byte 0 is
    // 0 and byte 512 is 1.
    for (size_t i = 0; i < block.size (); i++)
      block[i] = static_cast<char> (i * 131 + (i >> 9));
    FILE *out = g_fopen (path, "wb");
    for (guint i = 0; i < mib; i++)
      {
        // Makes neighbouring blocks differ; the value wraps, so block 256 equals block 0.
        block[0] = static_cast<char> (i);
        fwrite (block.data (), 1, block.size (), out);
      }
    // Closing flushes the buffered tail, which has to happen before the file is read back.
    fclose (out);
  }

  g_autoptr (GFile) file = g_file_new_for_path (path);
  g_free (oxli_hash_file (file, nullptr, nullptr)); /* warm the page cache */

  constexpr int rounds = 3;
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; round++)
    {
      gint64 start = g_get_monotonic_time ();
      g_free (oxli_hash_file (file, nullptr, nullptr));
      ours.push_back ((g_get_monotonic_time () - start) / 1e6);
      theirs.push_back (time_md5sum (path));
    }
  g_unlink (path);

  double ours_s = median (ours), theirs_s = median (theirs);
  g_print ("content hash of a %u MiB file (warm cache, median of %d rounds)\n", mib, rounds);
  g_print ("  oxli_hash_file: %7.0f MiB/s\n", mib / ours_s);
  // Failed md5sum runs count as -1 and sort first, so two failures in three rounds make the median
  // negative and drop the comparison.
  if (theirs_s > 0)
    {
      g_print ("  md5sum:         %7.0f MiB/s\n", mib / theirs_s);
      // Above 1 means oxli_hash_file was faster: 3 s against 2 s prints 1.50.
      g_print ("  ratio md5sum time / ours: %.2f\n", theirs_s / ours_s);
    }
}

} // namespace

int
main (int argc, char **argv)
{
  guint n_games = argc > 1 ? g_ascii_strtoull (argv[1], nullptr, 10) : 20000;
  guint mib = argc > 2 ? g_ascii_strtoull (argv[2], nullptr, 10) : 512;
  // Text that is not a number parses as 0, which is raised to 1 here; the rates and the heap
  // figure divide by this count.
  bench_models (MAX (n_games, 1u));
  bench_hash (MAX (mib, 1u));
  return 0;
}

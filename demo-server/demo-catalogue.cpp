/*
 * Fills a mock server state with a fixed demo library and builds the two archives that make two of
 * its games downloadable. The data lives in constant tables that refer to each other by game id,
 * which is a row's place in kGames, so the order of those rows matters to the saves, plays and
 * collections below. Environment switches are read first into a DemoOptions, which
 * demo_catalogue_fill then applies: approval count, platforms, games, archives, server files,
 * plays, collections. Archives are made wholly in memory through libarchive, and a failure there
 * stops the fill with a GError.
 */
#include "demo-catalogue.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>

namespace
{

// 64-bit and unsigned, because 2048 MiB is 2147483648 bytes, one more than a signed 32-bit int can
// hold.
constexpr guint64 kMiB = 1048576;

struct Platform
{
  gint64 id;
  const char *slug;
  const char *name;
};

// The ids must run from 1 without gaps: the extra games get their platform as a remainder plus
// one, not by looking up a row.
constexpr Platform kPlatforms[] = {
  { 1, "snes", "Super Nintendo" },  { 2, "gba", "Game Boy Advance" },
  { 3, "genesis", "Sega Genesis" }, { 4, "psx", "PlayStation" },
  { 5, "n64", "Nintendo 64" },
};
// Must match the id of the "psx" row; games of this platform report sizes in hundreds of MiB
// instead of a few.
constexpr gint64 kDiscPlatform = 4;

// One row of the library; platform is an id from kPlatforms, and genres is a comma-separated list.
struct Game
{
  gint64 platform;
  const char *name;
  const char *file_name;
  const char *region;
  const char *genres;
  const char *franchises; /* NULL: none */
  const char *companies;
};

/* The id of each game is its place in this table, from 1. */
constexpr Game kGames[] = {
  { 1, "Starfall Odyssey", "Starfall Odyssey (USA).zip", "USA", "Role-playing (RPG),Adventure",
    "Starfall", "Lumen Works" },
  { 1, "Pixel Knights", "Pixel Knights (USA).sfc", "USA", "Platform,Adventure", "Pixel Knights",
    "Brightside" },
  { 1, "Crystal Caverns", "Crystal Caverns (Europe).sfc", "Europe", "Platform,Puzzle", nullptr,
    "Brightside" },
  { 1, "Neon Racer Turbo", "Neon Racer Turbo (USA).sfc", "USA", "Racing", "Neon Racer",
    "Velocity" },
  { 1, "Moonlit Harvest", "Moonlit Harvest (Japan).sfc", "Japan", "Simulator,Role-playing (RPG)",
    nullptr, "Lumen Works" },
  { 2, "Pocket Tactics", "Pocket Tactics (USA).gba", "USA", "Strategy,Tactical", nullptr,
    "Grid Games" },
  { 2, "Skyward Courier", "Skyward Courier (USA).gba", "USA", "Adventure,Platform", "Pixel Knights",
    "Brightside" },
  { 2, "Ruins of Elsewhere", "Ruins of Elsewhere (Europe).gba", "Europe",
    "Role-playing (RPG),Adventure", "Starfall", "Lumen Works" },
  { 3, "Blast Brothers", "Blast Brothers (USA).md", "USA", "Shooter,Arcade", nullptr, "Velocity" },
  { 3, "Ocean Runner", "Ocean Runner (USA).md", "USA", "Platform,Arcade", nullptr, "Brightside" },
  { 3, "Iron Fist Alley", "Iron Fist Alley (Japan).md", "Japan", "Fighting,Arcade", nullptr,
    "Velocity" },
  { 4, "Echoes of the Deep", "Echoes of the Deep (USA).7z", "USA", "Adventure,Puzzle", nullptr,
    "Lumen Works" },
  { 4, "Midnight Circuit", "Midnight Circuit (USA).chd", "USA", "Racing,Sport", "Neon Racer",
    "Velocity" },
  { 4, "Paper Lanterns", "Paper Lanterns (Japan).chd", "Japan", "Puzzle,Adventure", nullptr,
    "Grid Games" },
  { 5, "Kart Kingdom", "Kart Kingdom (USA).z64", "USA", "Racing", nullptr, "Velocity" },
  { 5, "Glacier Peak", "Glacier Peak (USA).z64", "USA", "Sport", nullptr, "Grid Games" },
};

struct Players
{
  const char *count;
  const char *modes;
};

// Dealt out by row number modulo 3, so games 1, 4 and 7 get "1-4" and games 3, 6 and 9 get "2". A
// fourth row stays unused until that divisor changes too. The games in kCouch all land on a
// multiplayer row, which a reordering of kGames can upset.
constexpr Players kPlayers[] = {
  { "1-4", "Single player,Multiplayer" },
  { "1", "Single player" },
  { "2", "Single player,Multiplayer" },
};

constexpr const char kSummary[]
    = "A sample game from the demo library. Its saves and states sync with your Oxli server, and "
      "pressing Play downloads it and starts it in your emulator.";

// A save or state that the server holds from the start. The slot is passed on for saves alone; a
// state's slot is ignored.
struct ServerFile
{
  bool is_state;
  gint64 rom_id;
  const char *slot;
  const char *file_name;
  const char *content;
};

// Rows are added in this order. Game 12 has two saves in one slot, the older listed first, so that
// a slot with more than one version can be tried out.
constexpr ServerFile kServerFiles[] = {
  { false, 1, "autosave", "Starfall Odyssey (USA).srm", "server save 1" },
  { false, 12, "autosave", "Echoes of the Deep (USA).srm", "older save" },
  { false, 12, "autosave", "Echoes of the Deep (USA).srm", "newer save" },
  { false, 12, nullptr, "Echoes of the Deep - uploaded.srm", "web upload" },
  { true, 12, nullptr, "Echoes of the Deep (USA).state1", "a state" },
  { true, 1, nullptr, "Starfall Odyssey (USA).state1", "server state 1" },
  { true, 1, nullptr, "Starfall Odyssey (USA).state.auto", "server auto state" },
  { false, 2, "autosave", "Pixel Knights (USA).srm", "server save 2" },
  { false, 6, "autosave", "Pocket Tactics (USA).srm", "server save 6" },
};

struct RecentPlay
{
  gint64 rom_id;
  gint64 seconds_ago;
};

// Ages rather than dates, so the list looks fresh at each start: 2 hours, 26 hours, 4 days and 9
// days ago.
constexpr RecentPlay kRecentPlays[] = {
  { 12, 7200 },
  { 6, 93600 },
  { 15, 345600 },
  { 3, 777600 },
};

// These lists hold places in kGames, counted from 1. Inserting a game anywhere but at the end
// shifts the later ids and makes the lists name other games.
constexpr gint64 kFavourites[] = { 1, 6, 15 };
constexpr gint64 kRolePlaying[] = { 1, 3, 5, 8, 12 };
constexpr gint64 kCouch[] = { 4, 9, 13, 15, 16 };
// Written by hand, not worked out from kRecentPlays; the two tables share no id and must be kept
// that way when either changes.
constexpr gint64 kNeverPlayed[] = { 2, 7, 10, 11, 14 };

/* The switches read as decimal integers the way atoll() does: leading blanks
 * and a sign allowed, anything else after the digits ignored, no number at
 * all is 0; below 0 counts as 0. */
guint64
read_count (const char *variable, guint64 maximum, const char *unit, gboolean *set = nullptr)
{
  const char *text = g_getenv (variable);
  // An unset variable and a zero both return 0, so a caller that must tell them apart passes set.
  if (set)
    *set = text != NULL;
  if (text == NULL)
    return 0;
  // A number too large for 64 bits comes back as the largest gint64, so it still reaches the check
  // against the maximum.
  gint64 value = g_ascii_strtoll (text, NULL, 10);
  // Must come before the cast below: -1 as a guint64 would be a huge number and be lowered to the
  // maximum instead of counting as 0.
  if (value <= 0)
    return 0;
  if (static_cast<guint64> (value) > maximum)
    {
      // With DEMO_EXTRA_GAMES=200000 this prints "DEMO_EXTRA_GAMES is more than 100000 games;
      // using 100000".
      g_printerr ("%s is more than %" G_GUINT64_FORMAT "%s; using %" G_GUINT64_FORMAT "\n",
                  variable, maximum, unit, maximum);
      return maximum;
    }
  return value;
}

GBytes *
text_bytes (const char *text)
{
  // The bytes point at the text without copying it, so pass string literals or other text that
  // outlives them. The terminating zero is not part of the content.
  return g_bytes_new_static (text, strlen (text));
}

// Returns FALSE in every case, so a call can be written as "step succeeded || archive_failed
// (...)". The reason belongs to the archive, so call this before the archive is freed.
gboolean
archive_failed (struct archive *archive, GError **error)
{
  g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
               archive_error_string (archive) ? archive_error_string (archive)
                                              : "the archive library gave no reason");
  return FALSE;
}

gboolean
write_entry (struct archive *archive, const DemoArchiveEntry *entry, GError **error)
{
  gsize size = 0;
  const char *data = static_cast<const char *> (g_bytes_get_data (entry->content, &size));
  struct archive_entry *header = archive_entry_new ();
  if (header == NULL)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "Out of memory");
      return FALSE;
    }
  archive_entry_set_pathname (header, entry->path);
  // The size has to be known before the header is written; the data loop below then delivers
  // exactly that many bytes.
  archive_entry_set_size (header, static_cast<la_int64_t> (size));
  archive_entry_set_filetype (header, AE_IFREG);
  archive_entry_set_perm (header, 0644);
  int status = archive_write_header (archive, header);
  // The header is done with once written, so it is freed here, ahead of the status check, and both
  // outcomes release it.
  archive_entry_free (header);
  if (status != ARCHIVE_OK)
    return archive_failed (archive, error);

  gsize done = 0;
  // libarchive may accept less than it is offered, so the rest is offered again. A return of 0
  // counts as a failure, since the loop would otherwise spin forever. An empty entry skips the
  // loop.
  while (done < size)
    {
      la_ssize_t written = archive_write_data (archive, data + done, size - done);
      if (written <= 0)
        return archive_failed (archive, error);
      done += written;
    }
  if (archive_write_finish_entry (archive) != ARCHIVE_OK)
    return archive_failed (archive, error);
  return TRUE;
}

gboolean
set_game_archive (MockOxli *state, gint64 rom_id, DemoArchiveFormat format,
                  const DemoArchiveEntry *entries, gsize n_entries, GError **error)
{
  // The reason goes into a local error first because its message is needed for the longer text,
  // and the caller's error may be NULL.
  g_autoptr (GError) local_error = NULL;
  g_autoptr (GBytes) archive = demo_make_archive (format, entries, n_entries, &local_error);
  if (archive == NULL)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_FAILED,
                   "Could not make the %s archive of game %" G_GINT64_FORMAT ": %s",
                   format == DEMO_ARCHIVE_ZIP ? "zip" : "7z", rom_id, local_error->message);
      return FALSE;
    }
  mock_oxli_set_rom_content (state, rom_id, archive);
  return TRUE;
}

} // namespace

void
demo_options_read (DemoOptions *options)
{
  g_return_if_fail (options != NULL);
  gboolean approve_set = FALSE;
  guint64 approve_after = read_count ("DEMO_APPROVE_AFTER", G_MAXUINT32, "", &approve_set);
  // Unset gives 5, while "0" or text without a number gives 0. The cast loses nothing, as the
  // value was limited to G_MAXUINT32.
  options->approve_after = approve_set ? static_cast<guint32> (approve_after) : 5;
  options->extra_games = read_count ("DEMO_EXTRA_GAMES", DEMO_MAX_EXTRA_GAMES, " games");
  // Being set is what turns the big archive on, so a value of 0 still replaces the normal game
  // data, with empty content.
  options->big_archive_mb
      = read_count ("DEMO_BIG_ARCHIVE_MB", DEMO_MAX_BIG_ARCHIVE_MB, " MiB", &options->big_archive);
  options->no_collections = g_getenv ("DEMO_NO_COLLECTIONS") != NULL;
}

GBytes *
demo_big_text (guint64 mib)
{
  // Length of one line without the terminating zero: 36 bytes. The sample must stay as long as
  // what the format below prints, two numbers of 8 digits each and the fixed text.
  constexpr gsize kLine = sizeof "0123456789abcdef some of it repeats\n" - 1;
  gsize wanted = mib * kMiB;
  // Rounded up to whole lines: 1 MiB is 1048576 bytes, which takes 29128 lines or 1048608 bytes.
  gsize size = (wanted + kLine - 1) / kLine * kLine;
  // The extra byte takes the terminating zero that snprintf writes after the last line; the zeros
  // of earlier lines are overwritten by the line that follows.
  auto *text = static_cast<char *> (g_try_malloc (MAX (size, 1) + 1));
  if (text == NULL)
    return NULL;
  for (gsize at = 0; at < size; at += kLine)
    snprintf (text + at, kLine + 1, "%08x%08x some of it repeats\n", g_random_int (),
              g_random_int ());
  return g_bytes_new_take (text, size);
}

GBytes *
demo_make_archive (DemoArchiveFormat format, const DemoArchiveEntry *entries, gsize n_entries,
                   GError **error)
{
  g_return_val_if_fail (entries != NULL || n_entries == 0, NULL);

  // The buffer cannot grow while the archive is written, so it is sized for the worst case: an
  // eighth more than each content, for data that does not compress, plus 1 MiB for headers. A
  // single 2048 MiB entry gets 2305 MiB.
  gsize capacity = kMiB;
  for (gsize i = 0; i < n_entries; i++)
    {
      gsize size = g_bytes_get_size (entries[i].content);
      capacity += size + size / 8;
    }
  auto *buffer = static_cast<char *> (g_try_malloc (capacity));
  if (buffer == NULL)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                   "Not enough memory for %" G_GSIZE_FORMAT " bytes", capacity);
      return NULL;
    }

  struct archive *archive = archive_write_new ();
  if (archive == NULL)
    {
      g_free (buffer);
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "Out of memory");
      return NULL;
    }
  // libarchive keeps the address of this counter and updates it as it writes, so it must live as
  // long as the archive and is final only after closing.
  size_t used = 0;
  int status = format == DEMO_ARCHIVE_ZIP ? archive_write_set_format_zip (archive)
                                          : archive_write_set_format_7zip (archive);
  // From here each step runs only while ok holds, so the first failure sets the error and no later
  // step sets it again.
  gboolean ok = status == ARCHIVE_OK || archive_failed (archive, error);
  ok = ok
       && (archive_write_open_memory (archive, buffer, capacity, &used) == ARCHIVE_OK
           || archive_failed (archive, error));
  for (gsize i = 0; ok && i < n_entries; i++)
    ok = write_entry (archive, &entries[i], error);
  /* 7z writes its headers, and zip its directory, only when closed. */
  ok = ok && (archive_write_close (archive) == ARCHIVE_OK || archive_failed (archive, error));
  // Needed after a failure as well, to release the archive. The reason can no longer be read from
  // it, hence the fixed message, and an error set earlier is left alone.
  if (archive_write_free (archive) != ARCHIVE_OK && ok)
    {
      g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_FAILED, "Could not finish the archive");
      ok = FALSE;
    }
  if (!ok)
    {
      g_free (buffer);
      return NULL;
    }
  // Gives back the unused part of the buffer. At least one byte is kept, because g_realloc to 0
  // frees the block and returns NULL.
  return g_bytes_new_take (g_realloc (buffer, MAX (used, 1)), used);
}

// Expects a new state. When an archive fails, the platforms and games added before it stay in the
// state, so the caller should not go on using it.
gboolean
demo_catalogue_fill (MockOxli *state, const DemoOptions *options, GError **error)
{
  g_return_val_if_fail (state != NULL, FALSE);
  g_return_val_if_fail (options != NULL, FALSE);

  mock_oxli_set_approve_after (state, options->approve_after);
  for (const auto &platform : kPlatforms)
    mock_oxli_add_platform (state, platform.id, platform.slug, platform.name);

  for (gsize r = 0; r < G_N_ELEMENTS (kGames); r++)
    {
      const Game &game = kGames[r];
      gint64 id = static_cast<gint64> (r) + 1;
      // A made-up size for display, unrelated to the archives below: game 1 gets 1 * 2 = 2 MiB,
      // and game 12, on the disc platform, 2 * 300 = 600 MiB.
      guint64 size = (r % 5 + 1) * (game.platform == kDiscPlatform ? 300 : 2) * kMiB;
      mock_oxli_add_rom (state, id, game.platform, game.name, game.file_name);
      mock_oxli_set_rom_metadata (state, id, game.genres, game.franchises, game.companies);
      mock_oxli_set_rom_players (state, id, kPlayers[r % 3].count, kPlayers[r % 3].modes);
      mock_oxli_set_rom_details (state, id, kSummary, game.region, size);
    }

  // Ids carry on after the table, so the first extra game is 17, and platforms rotate 1 to 5.
  // These games get no metadata, players or details.
  for (guint64 k = 1; k <= options->extra_games; k++)
    {
      g_autofree char *name = g_strdup_printf ("Library Game %04" G_GUINT64_FORMAT, k);
      g_autofree char *file_name = g_strdup_printf ("%s (USA).bin", name);
      gint64 platform = static_cast<gint64> ((k - 1) % G_N_ELEMENTS (kPlatforms)) + 1;
      mock_oxli_add_rom (state, static_cast<gint64> (G_N_ELEMENTS (kGames) + k), platform, name,
                         file_name);
    }

  g_autoptr (GBytes) rom_data = NULL;
  if (options->big_archive)
    {
      rom_data = demo_big_text (options->big_archive_mb);
      if (rom_data == NULL)
        {
          g_set_error (error, G_IO_ERROR, G_IO_ERROR_NO_SPACE,
                       "Not enough memory for a game file of %" G_GUINT64_FORMAT " MiB",
                       options->big_archive_mb);
          return FALSE;
        }
    }
  else
    rom_data = text_bytes ("SNES GAME DATA");
  g_autoptr (GBytes) readme = text_bytes ("Thanks for playing!");
  g_autoptr (GBytes) disc = text_bytes ("DISC DATA");
  g_autoptr (GBytes) cue = text_bytes ("FILE \"Echoes of the Deep.bin\" BINARY");
  // The entries borrow the bytes; the variables above hold the references while the archives are
  // made.
  const DemoArchiveEntry starfall[] = { { "starfall.sfc", rom_data }, { "README.txt", readme } };
  const DemoArchiveEntry echoes[]
      = { { "Echoes of the Deep.bin", disc }, { "Echoes of the Deep.cue", cue } };
  // Ids 1 and 12 are the rows of kGames whose file names end in .zip and .7z, so the formats must
  // agree with those names.
  if (!set_game_archive (state, 1, DEMO_ARCHIVE_ZIP, starfall, G_N_ELEMENTS (starfall), error)
      || !set_game_archive (state, 12, DEMO_ARCHIVE_7Z, echoes, G_N_ELEMENTS (echoes), error))
    return FALSE;
  // Lets go of up to 2 GiB of generated text as soon as it is packed. The starfall entries must
  // not be used after this.
  g_clear_pointer (&rom_data, g_bytes_unref);

  for (const auto &file : kServerFiles)
    {
      if (file.is_state)
        mock_oxli_add_state (state, file.rom_id, file.file_name, file.content);
      else
        mock_oxli_add_save (state, file.rom_id, file.slot, file.file_name, file.content);
    }

  // Read once, so the plays keep their exact distance from each other.
  gint64 now = g_get_real_time () / G_USEC_PER_SEC;
  for (const auto &play : kRecentPlays)
    mock_oxli_set_last_played (state, play.rom_id, now - play.seconds_ago);

  mock_oxli_add_collection (state, "Favourites", TRUE, kFavourites, G_N_ELEMENTS (kFavourites));
  mock_oxli_add_collection (state, "Role-Playing", FALSE, kRolePlaying,
                            G_N_ELEMENTS (kRolePlaying));
  mock_oxli_add_collection (state, "Couch Multiplayer", FALSE, kCouch, G_N_ELEMENTS (kCouch));
  mock_oxli_add_smart_collection (state, "Never Played", kNeverPlayed, G_N_ELEMENTS (kNeverPlayed));

  // The collections are added even so; the flag is set on top of them.
  if (options->no_collections)
    mock_oxli_set_collections_forbidden (state, TRUE);
  return TRUE;
}

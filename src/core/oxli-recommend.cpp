/*
 * Suggests games that have not been played by comparing them with the ones that have, and reads
 * the server's own list of suggestions from JSON. oxli_recommend walks the library twice: the
 * first pass fills two tables keyed by facet, one for how common a facet is and one for how much
 * it was played, and the second scores the games without a weight against them. A last loop picks
 * the results one at a time. The weights come from the caller as a table of numbers on the scale
 * of oxli_play_weight. The parser shares no state with the ranking, but words its franchise and
 * genre reasons the same way.
 */
#include "config.h"

#include "oxli-recommend.h"
#include "oxli-task-private.h"

#include <glib/gi18n-lib.h>

#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "oxli-error.h"

// Releases the game reference and the reason along with the struct. The result array of
// oxli_recommend uses this as its free function, so dropping that array frees its items.
void
oxli_recommendation_free (OxliRecommendation *recommendation)
{
  if (recommendation == nullptr)
    return;
  g_clear_object (&recommendation->rom);
  g_free (recommendation->reason);
  g_free (recommendation);
}

void
oxli_server_recommendation_free (OxliServerRecommendation *recommendation)
{
  if (recommendation == nullptr)
    return;
  g_free (recommendation->reason);
  g_free (recommendation);
}

// Multiplies an amount of play by its recency. One hour and one launch, last played 45 days ago,
// give (1 + 0.693 + 0.25 * 0.693) * 0.5, about 0.93. Zero comes back only when there is no trace
// of play at all.
double
oxli_play_weight (gint64 last_played_usec, gint64 seconds_played, guint launches, gint64 now_usec)
{
  if (last_played_usec <= 0 && seconds_played <= 0 && launches == 0)
    return 0.0;

  /* Taste fades with a half-life of 45 days, but never quite to nothing. */
  double days = 365.0;
  // Without a date the 365 days stand, which ends at the 0.05 floor below. A date in the future is
  // clamped to zero days, so recency cannot exceed 1.
  if (last_played_usec > 0)
    days = std::max (0.0, static_cast<double> (now_usec - last_played_usec) / 1e6 / 86400.0);
  double recency = std::max (0.05, std::pow (0.5, days / 45.0));

  double hours = static_cast<double> (std::max<gint64> (0, seconds_played)) / 3600.0;
  // The leading 1.0 lets a game with a date but no recorded time still count. The logarithms damp
  // long play: 10 hours add about 2.4, 100 hours about 4.6.
  return (1.0 + std::log1p (hours) + 0.25 * std::log1p (static_cast<double> (launches))) * recency;
}

namespace
{

// The values index facet_worth and form the prefix of the facet keys, so a new or moved kind needs
// the same change in that array.
enum FacetKind
{
  FACET_FRANCHISE,
  FACET_GENRE,
  FACET_COMPANY,
  FACET_MODE,
  FACET_PLATFORM,
};

/* How much one played game's facet of each kind says about taste. */
constexpr double facet_worth[] = { 3.0, 1.0, 0.8, 0.3, 0.4 };

struct Facet
{
  FacetKind kind;
  // The kind's number, a colon and the case-folded value, so the genre "RPG" becomes "1:rpg" and
  // cannot collide with a franchise of the same name.
  std::string key;
  const char *value; /* borrowed from the game */
};

using FacetTable = std::unordered_map<std::string, double>;

// Visits the lists in the order below and the platform last, an order that the choice of reason in
// oxli_recommend relies on. A value listed twice is visited twice. The Facet lasts only for the
// call, so a visitor that keeps the key must copy it.
void
for_each_facet (OxliRom *rom, const std::function<void (const Facet &)> &visit)
{
  struct
  {
    FacetKind kind;
    const char *const *values;
  } lists[] = {
    { FACET_FRANCHISE, oxli_rom_get_franchises (rom) },
    { FACET_GENRE, oxli_rom_get_genres (rom) },
    { FACET_COMPANY, oxli_rom_get_companies (rom) },
    { FACET_MODE, oxli_rom_get_game_modes (rom) },
  };
  for (const auto &list : lists)
    for (guint i = 0; list.values != nullptr && list.values[i] != nullptr; i++)
      {
        g_autofree char *folded = g_utf8_casefold (list.values[i], -1);
        g_autofree char *key = g_strdup_printf ("%u:%s", list.kind, folded);
        visit (Facet{ list.kind, key, list.values[i] });
      }

  gint64 platform_id = oxli_rom_get_platform_id (rom);
  if (platform_id > 0)
    {
      g_autofree char *key = g_strdup_printf ("%u:%" G_GINT64_FORMAT, FACET_PLATFORM, platform_id);
      visit (Facet{ FACET_PLATFORM, key, oxli_rom_get_platform_name (rom) });
    }
}

// NULL means the game is absent from the table, which is different from a stored weight of zero.
// The key may live on the stack because the lookup reads it only during the call.
const double *
lookup_weight (GHashTable *weights, OxliRom *rom)
{
  gint64 id = oxli_rom_get_id (rom);
  return static_cast<const double *> (g_hash_table_lookup (weights, &id));
}

char *
describe_facet (FacetKind kind, const char *value)
{
  switch (kind)
    {
    case FACET_FRANCHISE:
      return g_strdup_printf (_ ("More %s"), value);
    case FACET_GENRE:
      return g_strdup_printf (_ ("You like %s"), value);
    case FACET_COMPANY:
      return g_strdup_printf (_ ("From %s"), value);
    case FACET_MODE:
    case FACET_PLATFORM:
      break;
    }
  return g_strdup (value);
}

struct Candidate
{
  OxliRom *rom; /* borrowed from the library */
  double raw;
  // Owned, but there is no destructor: it either passes to a result item or is freed at the end of
  // oxli_recommend.
  char *reason;
  std::string franchise; /* empty when the game has none */
  gint64 platform_id;
};

} // namespace

// Returns an empty array, not NULL, when nothing was played, the limit is zero or no game matches;
// NULL comes only from a failed argument check.
GPtrArray *
oxli_recommend (GPtrArray *library, GHashTable *weights, guint limit)
{
  g_return_val_if_fail (library != nullptr, nullptr);
  g_return_val_if_fail (weights != nullptr, nullptr);

  GPtrArray *result = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_recommendation_free));

  FacetTable frequency, taste;
  bool any_played = false;
  for (guint i = 0; i < library->len; i++)
    {
      auto *rom = OXLI_ROM (g_ptr_array_index (library, i));
      const double *weight = lookup_weight (weights, rom);
      // A game with a stored weight of zero adds nothing to taste, yet it is not suggested either,
      // because the second pass skips any game found in the table.
      bool played = weight != nullptr && *weight > 0.0;
      any_played |= played;
      for_each_facet (rom, [&] (const Facet &facet) {
        // Counted over played and unplayed games alike, since rarity is measured against the whole
        // library.
        frequency[facet.key] += 1.0;
        if (played)
          taste[facet.key] += *weight * facet_worth[facet.kind];
      });
    }
  if (!any_played || limit == 0)
    return result;

  const double n_games = library->len;
  std::vector<Candidate> candidates;
  for (guint i = 0; i < library->len; i++)
    {
      auto *rom = OXLI_ROM (g_ptr_array_index (library, i));
      if (lookup_weight (weights, rom) != nullptr)
        continue;

      double score = 0.0, best = 0.0;
      guint n_facets = 0;
      // Starting at the platform kind lets one test below reject both a game with no match and one
      // that shares only its platform.
      FacetKind best_kind = FACET_PLATFORM;
      const char *best_value = nullptr;
      std::string franchise;
      for_each_facet (rom, [&] (const Facet &facet) {
        n_facets++;
        // Only the first franchise is kept, as its folded key, so spellings that differ in case
        // count as one series when picks are spread out.
        if (facet.kind == FACET_FRANCHISE && franchise.empty ())
          franchise = facet.key;

        auto taste_it = taste.find (facet.key);
        if (taste_it == taste.end ())
          return;
        auto frequency_it = frequency.find (facet.key);
        /* Rare facets say more than common ones. */
        double rarity = (frequency_it == frequency.end () || frequency_it->second < 1.0)
                            ? n_games
                            : n_games / frequency_it->second;
        // In a library of 100 games, a facet found in 4 has rarity 25 and a factor of about 3.26;
        // one found in 50 has rarity 2 and a factor of about 1.10.
        double contribution = std::log1p (rarity) * taste_it->second;
        if (!(contribution > 0.0))
          return;
        score += contribution;
        // The platform may become the best match only while nothing else has contributed. As it is
        // visited last, any other shared facet keeps its place as the reason.
        if (contribution > best && (facet.kind != FACET_PLATFORM || best == 0.0))
          {
            best = contribution;
            best_kind = facet.kind;
            best_value = facet.value;
          }
      });

      /* Sharing only a platform is no reason to suggest a game. */
      if (!(score > 0.0) || best_kind == FACET_PLATFORM)
        continue;

      gint64 platform_id = oxli_rom_get_platform_id (rom);
      // Dividing by the root of the facet count keeps long tag lists from winning by length: 3
      // facets divide the score by 2, 8 facets by 3.
      candidates.push_back (Candidate{
          rom,
          score / std::sqrt (n_facets + 1.0),
          describe_facet (best_kind, best_value),
          franchise,
          platform_id > 0 ? platform_id : 0,
      });
    }

  /* Pick one at a time, so that each pick makes its franchise and platform
   * less likely for the next. */
  std::unordered_map<std::string, guint> franchise_picks, platform_picks;
  // A raw score of 10 falls to 10 * 0.55 * 0.85 = 4.675 after one pick of the same franchise and
  // platform. Looking up a new key inserts a zero count, which leaves the score unchanged. Games
  // without a platform share the key "0" and so lower each other.
  auto adjusted = [&] (const Candidate &c) {
    double value = c.raw;
    if (!c.franchise.empty ())
      value *= std::pow (0.55, franchise_picks[c.franchise]);
    return value * std::pow (0.85, platform_picks[std::to_string (c.platform_id)]);
  };

  while (result->len < limit && !candidates.empty ())
    {
      size_t best_index = 0;
      double best_score = adjusted (candidates[0]);
      for (size_t i = 1; i < candidates.size (); i++)
        {
          const Candidate &c = candidates[i], &b = candidates[best_index];
          double score = adjusted (c);
          // Equal scores fall back to the raw score and then the name, because removal below
          // reorders the candidates and their position says nothing.
          bool better
              = score > best_score
                || (score == best_score
                    && (c.raw > b.raw
                        || (c.raw == b.raw
                            && g_utf8_collate (oxli_rom_get_name (c.rom), oxli_rom_get_name (b.rom))
                                   < 0)));
          if (better)
            {
              best_index = i;
              best_score = score;
            }
        }

      // A reference into the vector, so all that is needed from it must be read before the element
      // is overwritten or popped.
      Candidate &picked = candidates[best_index];
      if (!picked.franchise.empty ())
        franchise_picks[picked.franchise]++;
      platform_picks[std::to_string (picked.platform_id)]++;

      auto *item = g_new0 (OxliRecommendation, 1);
      item->rom = OXLI_ROM (g_object_ref (picked.rom));
      item->score = best_score;
      // Ownership moves to the item here; the candidate leaves the vector below, so the final loop
      // does not free this string.
      item->reason = picked.reason;
      g_ptr_array_add (result, item);

      // The last candidate fills the gap, which avoids shifting the rest. The check prevents
      // moving an element onto itself.
      if (best_index + 1 != candidates.size ())
        candidates[best_index] = std::move (candidates.back ());
      candidates.pop_back ();
    }

  for (auto &c : candidates)
    g_free (c.reason);
  return result;
}

// Prefers the game that led to the suggestion, then takes the first reason with a non-empty value.
// The caller owns the string, and NULL means that no usable reason was given.
static char *
server_reason (JsonObject *entry)
{
  const char *seed = oxli_json_get_string (entry, "seed_rom_name", nullptr);
  if (seed != nullptr && *seed != '\0')
    return g_strdup_printf (_ ("Because you played %s"), seed);

  JsonNode *reasons = json_object_get_member (entry, "reasons");
  if (reasons == nullptr || !JSON_NODE_HOLDS_ARRAY (reasons))
    return nullptr;

  JsonArray *array = json_node_get_array (reasons);
  for (guint i = 0, n = json_array_get_length (array); i < n; i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      if (!JSON_NODE_HOLDS_OBJECT (element))
        continue;
      JsonObject *reason = json_node_get_object (element);
      const char *value = oxli_json_get_string (reason, "value", nullptr);
      if (value == nullptr || *value == '\0')
        continue;

      const char *facet = oxli_json_get_string (reason, "facet", "");
      if (g_str_equal (facet, "franchise"))
        return g_strdup_printf (_ ("More %s"), value);
      if (g_str_equal (facet, "genre"))
        return g_strdup_printf (_ ("You like %s"), value);
      return g_strdup (value);
    }
  return nullptr;
}

// Only a node that is not an array is an error. Single entries without a usable game id are
// skipped, so the result can be shorter than the list.
GPtrArray *
oxli_server_recommendations_parse (JsonNode *node, GError **error)
{
  if (node == nullptr || !JSON_NODE_HOLDS_ARRAY (node))
    {
      g_set_error_literal (error, OXLI_ERROR, OXLI_ERROR_BAD_RESPONSE,
                           "Expected a list of recommendations");
      return nullptr;
    }

  GPtrArray *result
      = g_ptr_array_new_with_free_func (OXLI_DESTROY (oxli_server_recommendation_free));
  JsonArray *array = json_node_get_array (node);
  for (guint i = 0, n = json_array_get_length (array); i < n; i++)
    {
      JsonNode *element = json_array_get_element (array, i);
      if (!JSON_NODE_HOLDS_OBJECT (element))
        continue;
      JsonObject *entry = json_node_get_object (element);
      JsonNode *rom = json_object_get_member (entry, "rom");
      if (rom == nullptr || !JSON_NODE_HOLDS_OBJECT (rom))
        continue;
      // The default of -1 makes a missing id fail the check below, while an id of 0 is accepted.
      gint64 rom_id = oxli_json_get_int (json_node_get_object (rom), "id", -1);
      if (rom_id < 0)
        continue;

      auto *item = g_new0 (OxliServerRecommendation, 1);
      item->rom_id = rom_id;
      item->reason = server_reason (entry);
      g_ptr_array_add (result, item);
    }
  return result;
}

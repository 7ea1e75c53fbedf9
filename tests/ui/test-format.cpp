/* The time, slot and state texts that the game page and the big-picture
 * detail view share. */

#include <glib.h>
#include <gtest/gtest.h>

#include "oxli-format-private.h"

namespace
{

// Runs the text helpers over tables of inputs and expected strings, without a window or a session.
// Times are built in the machine's own zone, and "now" is passed to _oxli_format_when_at(), so
// most results depend neither on the zone nor on the clock. Only the last check in NoTimeIsUnknown
// reads the real time.
GDateTime *
local_time (int year, int month, int day, int hour, int minute)
{
  return g_date_time_new_local (year, month, day, hour, minute, 0);
}

struct WhenCase
{
  const char *why;
  GTimeSpan before_now;        /* how long before "now" the time lies */
  // Plain texts such as "Just now" contain no % and come out of the formatting unchanged, so one
  // column serves for both fixed and dated results.
  const char *expected_format; /* a date format applied to the time */
};

TEST (FormatWhen, RelativeTexts)
{
  /* A Thursday afternoon, so every row stays inside one week and month. */
  g_autoptr (GDateTime) now = local_time (2026, 5, 14, 15, 0);
  // With now at Thursday 15:00, the row of 30 hours lies on Wednesday at 09:00, the row of 3 days
  // on Monday 11 May, and the row of 7 days on 7 May. 30 minutes and 59 seconds must still read as
  // 30, so seconds are dropped and not rounded.
  const WhenCase cases[] = {
    { "a few seconds is just now", 20 * G_TIME_SPAN_SECOND, "Just now" },
    { "the future is also just now", -2 * G_TIME_SPAN_HOUR, "Just now" },
    { "one minute is singular", G_TIME_SPAN_MINUTE + G_TIME_SPAN_SECOND, "1 minute ago" },
    { "30 minutes counts whole minutes", 30 * G_TIME_SPAN_MINUTE + 59 * G_TIME_SPAN_SECOND,
      "30 minutes ago" },
    { "earlier the same day", 5 * G_TIME_SPAN_HOUR, "Today at %R" },
    { "between one and two days", 30 * G_TIME_SPAN_HOUR, "Yesterday at %R" },
    { "3 days gives the weekday", 3 * G_TIME_SPAN_DAY, "%A at %R" },
    { "exactly a week gives the date", 7 * G_TIME_SPAN_DAY, "%-d %B %Y" },
  };
  for (const auto &c : cases)
    {
      // The sign is turned round, so a negative before_now lands in the future: -2 hours gives
      // 17:00.
      g_autoptr (GDateTime) when = g_date_time_add (now, -c.before_now);
      g_autofree char *expected = g_date_time_format (when, c.expected_format);
      g_autofree char *text = _oxli_format_when_at (when, now);
      EXPECT_STREQ (text, expected) << c.why;
    }
}

TEST (FormatWhen, AcrossMidnight)
{
  /* Under an hour counts minutes even across midnight; from an hour on, a
   * time before midnight is yesterday although under 24 hours have gone. */
  g_autoptr (GDateTime) now = local_time (2026, 5, 14, 0, 10);
  // From 23:50 to 00:10 is 20 minutes, under the hour. From 22:50 it is 1 hour 20 minutes, so the
  // change of day decides.
  const struct
  {
    int hour, minute;
    const char *expected, *why;
  } cases[] = {
    { 23, 50, "20 minutes ago", "minutes win over the day" },
    { 22, 50, "Yesterday at 22:50", "another day of the year under 24 hours" },
  };
  for (const auto &c : cases)
    {
      g_autoptr (GDateTime) when = local_time (2026, 5, 13, c.hour, c.minute);
      g_autofree char *text = _oxli_format_when_at (when, now);
      EXPECT_STREQ (text, c.expected) << c.why;
    }
}

TEST (FormatWhen, UtcTimesAreShownInLocalTime)
{
  g_autoptr (GDateTime) now = local_time (2026, 5, 14, 15, 0);
  // Ten days back is 4 May, past the week within which weekdays are used, so the text is a plain
  // date.
  g_autoptr (GDateTime) local = g_date_time_add_days (now, -10);
  g_autoptr (GDateTime) utc = g_date_time_to_utc (local);
  g_autofree char *expected = g_date_time_format (local, "%-d %B %Y");
  g_autofree char *text = _oxli_format_when_at (utc, now);
  EXPECT_STREQ (text, expected);
}

TEST (FormatWhen, NoTimeIsUnknown)
{
  g_autofree char *text = oxli_format_when (nullptr);
  EXPECT_STREQ (text, "Unknown time");
  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  g_autofree char *current = oxli_format_when (now);
  EXPECT_STREQ (current, "Just now");
}

TEST (FormatSlot, Labels)
{
  const struct
  {
    const char *slot, *expected, *why;
  } cases[] = {
    { nullptr, "Save File", "a save without a slot is the save file" },
    { "autosave", "Save File", "the unslotted save's name on this computer" },
    { "auto", "Auto State", "RetroArch's automatic state" },
    { "state", "Slot 0", "RetroArch's first numbered state" },
    { "Slot 2", "Slot 2", "anything else is the server's own name" },
  };
  for (const auto &c : cases)
    EXPECT_STREQ (oxli_slot_label (c.slot), c.expected) << c.why;
}

TEST (FormatState, Titles)
{
  const struct
  {
    // Only what follows the last dot is looked at: "Starfall Odyssey.state.auto" ends in "auto"
    // and gives "Auto State", while "state12" gives 12.
    const char *name, *expected, *why;
  } cases[] = {
    { "Starfall Odyssey.state3", "Slot 3", "the number after .state" },
    { "Starfall Odyssey.state12", "Slot 12", "numbers of two digits" },
    { "Starfall Odyssey.state", "Slot 0", "no number is the first slot" },
    { "Starfall Odyssey.state.auto", "Auto State", "only the last extension counts" },
    { "Starfall Odyssey.auto", "Auto State", "RetroArch's automatic state" },
    { "Starfall Odyssey.srm", "Starfall Odyssey.srm", "another extension keeps the name" },
    { "snapshot", "snapshot", "a name without a dot is itself" },
  };
  for (const auto &c : cases)
    {
      g_autofree char *title = oxli_state_title (c.name);
      EXPECT_STREQ (title, c.expected) << c.why;
    }
  // A null name gives null and not an empty title.
  EXPECT_EQ (oxli_state_title (nullptr), nullptr);
}

} // namespace

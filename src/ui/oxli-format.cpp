/*
 * Turns times, slot names, state file names and paths into the texts people read. The time routine
 * takes the present moment as an argument, and the public call merely feeds it the clock. Texts
 * returned as char * are new strings for the caller to free, while a slot label is borrowed.
 */
#include "config.h"

#include <glib/gi18n.h>

#include <string.h>

#include "oxli-format-private.h"

namespace
{

constexpr GTimeSpan kMinute = 60 * G_TIME_SPAN_SECOND;
constexpr GTimeSpan kHour = 60 * kMinute;
constexpr GTimeSpan kDay = 24 * kHour;
constexpr GTimeSpan kWeek = 7 * kDay;

char *
format_local (GDateTime *local, const char *text_format)
{
  return g_date_time_format (local, text_format);
}

} // namespace

char *
_oxli_format_when_at (GDateTime *when, GDateTime *now)
{
  if (when == nullptr)
    return g_strdup (_ ("Unknown time"));

  g_autoptr (GDateTime) local = g_date_time_to_local (when);
  g_autoptr (GDateTime) local_now = g_date_time_to_local (now);
  GTimeSpan diff = g_date_time_difference (local_now, local);

  // A time in the future gives a negative difference, so it also reads as just now.
  if (diff < kMinute)
    return g_strdup (_ ("Just now"));
  if (diff < kHour)
    {
      int minutes = (int)(diff / kMinute);
      return g_strdup_printf (ngettext ("%d minute ago", "%d minutes ago", minutes), minutes);
    }
  if (diff < kDay)
    {
      // Less than 24 hours can still span midnight: 23:00 seen at 01:00 is two hours old, yet
      // belongs to yesterday.
      gboolean same_day
          = g_date_time_get_year (local) == g_date_time_get_year (local_now)
            && g_date_time_get_day_of_year (local) == g_date_time_get_day_of_year (local_now);
      /* Translators: %R is the time of day, as in strftime. */
      return format_local (local, same_day ? _ ("Today at %R") : _ ("Yesterday at %R"));
    }
  if (diff < 2 * kDay)
    return format_local (local, _ ("Yesterday at %R"));
  if (diff < kWeek)
    /* Translators: a weekday and a time of day, as in strftime. */
    return format_local (local, _ ("%A at %R"));
  return format_local (local, "%-d %B %Y");
}

char *
oxli_format_when (GDateTime *when)
{
  g_autoptr (GDateTime) now = g_date_time_new_now_local ();
  return _oxli_format_when_at (when, now);
}

const char *
oxli_slot_label (const char *slot)
{
  if (slot == nullptr || g_str_equal (slot, "autosave"))
    return _ ("Save File");
  if (g_str_equal (slot, "auto"))
    return _ ("Auto State");
  if (g_str_equal (slot, "state"))
    return _ ("Slot 0");
  return slot;
}

char *
oxli_state_title (const char *file_name)
{
  if (file_name == nullptr)
    return nullptr;
  const char *dot = strrchr (file_name, '.');
  if (dot == nullptr)
    return g_strdup (file_name);
  if (g_str_equal (dot, ".auto"))
    return g_strdup (_ ("Auto State"));
  if (g_str_equal (dot, ".state"))
    return g_strdup (_ ("Slot 0"));
  // The bare .state was handled above, so a suffix follows here: Game.state3 ends in .state3 and
  // becomes Slot 3.
  if (g_str_has_prefix (dot, ".state"))
    return g_strdup_printf (_ ("Slot %s"), dot + strlen (".state"));
  return g_strdup (file_name);
}

char *
oxli_tilde_path (const char *path)
{
  if (path == nullptr)
    return nullptr;
  const char *home = g_get_home_dir ();
  gsize length = strlen (home);
  while (length > 1 && home[length - 1] == '/')
    length--;
  // The character after the prefix must end a path component, or a home of /home/ann would also
  // shorten /home/anna. The length test leaves paths alone when home is just a slash.
  if (length > 1 && strncmp (path, home, length) == 0
      && (path[length] == '\0' || path[length] == '/'))
    return g_strconcat ("~", path + length, nullptr);
  return g_strdup (path);
}

/*
 * Declares the library page, a final AdwBin subclass that is given a session and can be told to go
 * narrow, start a search or show one game; a private helper words elapsed time.
 */
#pragma once

#include <adwaita.h>

#include "oxli-session.h"

G_BEGIN_DECLS

#define OXLI_TYPE_LIBRARY_VIEW (oxli_library_view_get_type ())
G_DECLARE_FINAL_TYPE (OxliLibraryView, oxli_library_view, OXLI, LIBRARY_VIEW, AdwBin)

void oxli_library_view_set_session (OxliLibraryView *self, OxliSession *session);
void oxli_library_view_set_narrow (OxliLibraryView *self, gboolean narrow);
void oxli_library_view_start_search (OxliLibraryView *self);
void oxli_library_view_show_game (OxliLibraryView *self, OxliRom *rom);

/* The footer's wording of when @last was, seen at @now. */
char *_oxli_library_view_format_ago (GDateTime *last, GDateTime *now);

G_END_DECLS

#pragma once

/* A session signed in to the demo catalogue in this process, with a
 * RetroArch save and state folder of its own in the private home, and a
 * window to show pages and dialogs over. */

#include <adwaita.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mock-oxli.h"
#include "oxli-session.h"
#include "oxli-test-widgets.h"
#include "oxli-test.h"

constexpr const char STARFALL_SAVE[] = "Starfall Odyssey (USA).srm";
constexpr const char STARFALL_STATE[] = "Starfall Odyssey (USA).state1";
constexpr const char KNIGHTS_SAVE[] = "Pixel Knights (USA).srm";

class GameTest : public testing::Test
{
protected:
  void SetUp () override;
  void TearDown () override;

  /* Fills the demo catalogue (with Starfall Odyssey's archive padded to
   * @big_archive_mb when not 0), lets @shape change it, signs in and waits
   * for the library. */
  void start (const std::function<void (MockOxli *)> &shape = nullptr, guint64 big_archive_mb = 0);
  /* Runs a sync of @rom_id (0: all) and waits for its report. */
  bool sync (gint64 rom_id = 0);
  void present_window ();

  std::string save_path (const char *name) const { return saves.file (name); }
  std::string state_path (const char *name) const { return states.file (name); }
  /* The backups of @rom_id's files, by file name. */
  std::vector<std::string> backups (gint64 rom_id) const;

  MockOxli *server = nullptr;
  GSettings *settings = nullptr;
  OxliSession *session = nullptr;
  GtkWindow *window = nullptr;
  OxliTempDir saves;
  OxliTempDir states;
};

/* The texts of the visible labels below @root, one a line. */
std::string visible_text (GtkWidget *root);

/* Lets @n frames of @widget's window pass, so openings and transitions end. */
void let_frames_pass (GtkWidget *widget, int n = 10);

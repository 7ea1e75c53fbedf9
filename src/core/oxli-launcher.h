#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

/* What is known of the machine the program runs on. Probed once; tests fill
 * one by hand. */
typedef struct
{
  char *home;
  char *host_root;     /* "" outside a sandbox, where the host's files are seen inside one */
  char **bin_dirs;     /* searched for emulator executables, in order */
  char **flatpak_dirs; /* Flatpak installations, in order */
  gboolean sandboxed;  /* commands must be run on the host */
} OxliHost;

OxliHost *oxli_host_new_default (void);
void oxli_host_free (OxliHost *host);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliHost, oxli_host_free)

typedef enum
{
  OXLI_EMULATOR_RETROARCH,
  OXLI_EMULATOR_STANDALONE,
} OxliEmulatorType;

/* One runnable emulator: a libretro core in one RetroArch install, or a
 * standalone emulator. Never changed once made. */
typedef struct
{
  gatomicrefcount ref_count;
  char *id; /* kept in the "preferred-emulators" setting */
  char *name;
  char *detail;
  OxliEmulatorType type;
  char *save_emulator; /* the emulator id that its save files belong to */
  char **command;      /* argument vector up to, without, the game file */
  char *config_dir;    /* RetroArch's configuration folder; NULL for standalones */
  char **fullscreen_args;
  guint fullscreen_at; /* index in command where fullscreen_args go */
} OxliEmulator;

#define OXLI_TYPE_EMULATOR (oxli_emulator_get_type ())

GType oxli_emulator_get_type (void) G_GNUC_CONST;
OxliEmulator *oxli_emulator_ref (OxliEmulator *emulator);
void oxli_emulator_unref (OxliEmulator *emulator);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliEmulator, oxli_emulator_unref)

/* A libretro core that can be downloaded so that a platform becomes
 * playable through RetroArch. */
typedef struct
{
  char *core;
  char *name;
  char *detail;
  char *cores_dir;
  char *buildbot_url;
  char *emulator_id; /* the id the core will have once installed */
} OxliCoreTarget;

void oxli_core_target_free (OxliCoreTarget *target);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliCoreTarget, oxli_core_target_free)

/* New array of OxliEmulator, RetroArch cores first. */
GPtrArray *oxli_emulators_detect (OxliHost *host, const char *platform_slug);
gboolean oxli_platform_is_playable (const char *platform_slug);

char **oxli_emulator_build_launch_argv (OxliEmulator *emulator, const char *game_path,
                                        const char *append_config, gboolean fullscreen);
char **oxli_emulator_build_argv (OxliEmulator *emulator, const char *game_path);
char **oxli_emulator_build_argv_with_config (OxliEmulator *emulator, const char *game_path,
                                             const char *append_config);

OxliCoreTarget *oxli_core_target_for (OxliHost *host, const char *platform_slug);
/* New array of OxliCoreTarget. */
GPtrArray *oxli_core_targets_missing (OxliHost *host, const char *platform_slug);

G_END_DECLS

#pragma once

/* What the file and configuration writers need of the binding model beyond
 * its public interface: its layers as stored. */

#include "oxli-controls.h"

G_BEGIN_DECLS

/* One set of bindings. An entry that is set to NONE unbinds the action in
 * this layer and hides the layers below. */
typedef struct
{
  OxliPadInput inputs[OXLI_N_ACTIONS];
  gboolean set[OXLI_N_ACTIONS];
} OxliControlsLayer;

/* The action's name in RetroArch's input settings ("l_y_minus"). */
const char *_oxli_control_action_get_retroarch_name (OxliControlAction action);

OxliControlsLayer *_oxli_controls_layer_new (void);
void _oxli_controls_layer_free (OxliControlsLayer *layer);
gboolean _oxli_controls_layer_is_empty (const OxliControlsLayer *layer);

/* The stored layers of @player (1 to 4), borrowed. The platform table maps
 * slugs to OxliControlsLayer. */
OxliControlsLayer *_oxli_controls_peek_defaults (OxliControls *self, guint player);
GHashTable *_oxli_controls_peek_platforms (OxliControls *self, guint player);

/* Moves every player's layers from @from into @self; @from keeps the old
 * ones. Controllers stay where they are. */
void _oxli_controls_swap_players (OxliControls *self, OxliControls *from);

/* Controller assignment without the "changed" emission, for loaders that
 * announce one change at the end. */
void _oxli_controls_assign_device (OxliControls *self, guint player, const OxliPadDevice *device);

void _oxli_controls_emit_changed (OxliControls *self, const char *platform);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliControlsLayer, _oxli_controls_layer_free)

G_END_DECLS

/* Our pad numbering and text ids are SDL's game-controller ones: the
 * gamepad reads SDL's numbers, RetroArch's SDL driver takes them, and
 * mapping strings use the same names. */

#include "oxli-controls.h"

#include "oxli-test.h"

#include <SDL.h>

TEST (ControlsSdl, ButtonsAreNumberedAndNamedAsInSdl)
{
  ASSERT_EQ (OXLI_PAD_N_BUTTONS, SDL_CONTROLLER_BUTTON_MAX);
  for (int i = 0; i < SDL_CONTROLLER_BUTTON_MAX; i++)
    {
      const char *name
          = SDL_GameControllerGetStringForButton (static_cast<SDL_GameControllerButton> (i));
      ASSERT_NE (name, nullptr) << i;
      g_autofree char *ours
          = oxli_pad_input_to_string ({ OXLI_PAD_INPUT_BUTTON, static_cast<guint32> (i) });
      EXPECT_STREQ (ours, name) << i;
    }
  EXPECT_EQ (OXLI_PAD_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_UP);
  EXPECT_EQ (OXLI_PAD_BUTTON_TOUCHPAD, SDL_CONTROLLER_BUTTON_TOUCHPAD);
}

TEST (ControlsSdl, AxesAreNumberedAndNamedAsInSdl)
{
  ASSERT_EQ (OXLI_PAD_N_AXES, SDL_CONTROLLER_AXIS_MAX);
  for (int i = 0; i < SDL_CONTROLLER_AXIS_MAX; i++)
    {
      const char *name
          = SDL_GameControllerGetStringForAxis (static_cast<SDL_GameControllerAxis> (i));
      ASSERT_NE (name, nullptr) << i;
      g_autofree char *ours
          = oxli_pad_input_to_string ({ OXLI_PAD_INPUT_AXIS_POSITIVE, static_cast<guint32> (i) });
      EXPECT_STREQ (ours + 1, name) << i;
    }
  EXPECT_EQ (OXLI_PAD_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
}

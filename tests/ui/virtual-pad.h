#pragma once

/* SDL virtual controllers made by a test, for widgets that follow the
 * gamepad. Construct VirtualPadIsolation before the first gamepad so the
 * machine's own pads and the demo pad stay out. */

#include <SDL.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "oxli-gamepad-private.h"
#include "oxli-gamepad.h"

struct VirtualPadIsolation
{
  VirtualPadIsolation ()
  {
    g_setenv ("SDL_JOYSTICK_DISABLE_UDEV", "1", TRUE);
    g_setenv ("SDL_JOYSTICK_HIDAPI", "0", TRUE);
    g_unsetenv ("OXLI_DEMO_PAD");
  }
};

/* The USB ids of the demo pads, one per style. */
struct VirtualPadKind
{
  Uint16 vendor, product;
  OxliPadStyle style;
  const char *name;
};

constexpr VirtualPadKind virtual_pad_kinds[] = {
  { 0x045E, 0x0B12, OXLI_PAD_STYLE_XBOX, "xbox" },
  { 0x054C, 0x0CE6, OXLI_PAD_STYLE_PLAYSTATION, "playstation" },
  { 0x057E, 0x2009, OXLI_PAD_STYLE_NINTENDO, "nintendo" },
};

/* One plugged-in controller; the gamepad is polled after every change so
 * it has seen it before the test looks. */
class VirtualPad
{
public:
  VirtualPad (OxliGamepad *gamepad, const VirtualPadKind &kind, const char *name = "Test Pad")
      : gamepad_ (gamepad)
  {
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = OXLI_PAD_N_AXES;
    desc.nbuttons = OXLI_PAD_N_BUTTONS;
    desc.vendor_id = kind.vendor;
    desc.product_id = kind.product;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx (&desc);
    EXPECT_GE (index, 0) << SDL_GetError ();
    joystick_ = SDL_JoystickOpen (index);
    EXPECT_NE (joystick_, nullptr) << SDL_GetError ();
    _oxli_gamepad_poll (gamepad_);
  }

  ~VirtualPad () { unplug (); }

  VirtualPad (const VirtualPad &) = delete;
  VirtualPad &operator= (const VirtualPad &) = delete;

  void button (int which, bool down)
  {
    SDL_JoystickSetVirtualButton (joystick_, which, down);
    _oxli_gamepad_poll (gamepad_);
  }

  void axis (int which, int value)
  {
    SDL_JoystickSetVirtualAxis (joystick_, which, static_cast<Sint16> (value));
    _oxli_gamepad_poll (gamepad_);
  }

  void unplug ()
  {
    if (joystick_ == nullptr)
      return;
    SDL_JoystickID id = SDL_JoystickInstanceID (joystick_);
    SDL_JoystickClose (joystick_);
    joystick_ = nullptr;
    for (int index = 0; index < SDL_NumJoysticks (); index++)
      if (SDL_JoystickGetDeviceInstanceID (index) == id)
        SDL_JoystickDetachVirtual (index);
    _oxli_gamepad_poll (gamepad_);
  }

private:
  OxliGamepad *gamepad_;
  SDL_Joystick *joystick_ = nullptr;
};

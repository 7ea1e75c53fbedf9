/* Figures for the gamepad, with an SDL virtual pad:
 *
 *   bench-gamepad [PRESSES] [SECONDS]
 *
 * presses A PRESSES (1000) times at random moments and measures the time
 * from the press to "navigate" against the 10 ms poll period, then gives
 * the CPU time polling costs per minute, measured over SECONDS (20) each,
 * with no controller (250 ms polls) and with one (10 ms polls). */

#include <sys/resource.h>

#include <glib.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "oxli-gamepad-private.h"
#include "oxli-gamepad.h"

namespace
{

// User and system time of the whole process, all threads included, since it started. Only the
// difference between two readings says anything about polling.
gint64
cpu_time_us ()
{
  struct rusage usage = {};
  getrusage (RUSAGE_SELF, &usage);
  auto us = [] (const timeval &tv) {
    return static_cast<gint64> (tv.tv_sec) * G_USEC_PER_SEC + tv.tv_usec;
  };
  return us (usage.ru_utime) + us (usage.ru_stime);
}

// Sleeps between events instead of spinning; a busy wait would itself be counted as CPU time in
// the polling figures. There is no deadline, so a condition that never comes true holds the
// program here.
template <typename Done>
void
run_until (Done done)
{
  while (!done ())
    g_main_context_iteration (nullptr, TRUE);
}

// Keeps the main loop turning, and with it the polling, for @ms. The timer writes to a local
// variable, which is fine because the function returns only after the timer has fired.
void
run_for_ms (guint ms)
{
  bool expired = false;
  g_timeout_add_once (ms, +[] (gpointer data) { *static_cast<bool *> (data) = true; }, &expired);
  run_until ([&] { return expired; });
}

// Scales what was used to one minute: 5000 µs spent over 20 s give 5000 / 1000 * 60 / 20 = 15 ms.
// @seconds must not be 0, which main() checks.
double
cpu_ms_per_minute (guint seconds)
{
  gint64 before = cpu_time_us ();
  run_for_ms (seconds * 1000);
  return static_cast<double> (cpu_time_us () - before) / 1000.0 * 60.0 / seconds;
}

// Needs SDL's joystick subsystem to be running, so it can be called only after the gamepad object
// has started it. The caller closes the joystick; a failure ends the program.
SDL_Joystick *
attach_pad ()
{
  SDL_VirtualJoystickDesc desc = {};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = OXLI_PAD_N_AXES;
  desc.nbuttons = OXLI_PAD_N_BUTTONS;
  desc.vendor_id = 0x045E;
  desc.product_id = 0x0B12;
  desc.name = "Bench Pad";
  int index = SDL_JoystickAttachVirtualEx (&desc);
  if (index < 0)
    g_error ("cannot attach a virtual pad: %s", SDL_GetError ());
  SDL_Joystick *pad = SDL_JoystickOpen (index);
  if (pad == nullptr)
    g_error ("cannot open the virtual pad: %s", SDL_GetError ());
  return pad;
}

} // namespace

int
main (int argc, char **argv)
{
  guint presses = argc > 1 ? static_cast<guint> (atoi (argv[1])) : 1000;
  guint seconds = argc > 2 ? static_cast<guint> (atoi (argv[2])) : 20;
  if (presses == 0 || seconds == 0)
    {
      g_printerr ("usage: %s [PRESSES] [SECONDS]\n", argv[0]);
      return 2;
    }

  /* Only the virtual pad takes part. */
  g_setenv ("SDL_JOYSTICK_DISABLE_UDEV", "1", TRUE);
  // SDL reads these when its joystick subsystem starts, so they have to be set before the gamepad
  // is created.
  g_setenv ("SDL_JOYSTICK_HIDAPI", "0", TRUE);
  g_unsetenv ("OXLI_DEMO_PAD");

  g_autoptr (OxliGamepad) gamepad = oxli_gamepad_new ();
  if (!oxli_gamepad_is_available (gamepad))
    g_error ("SDL did not start");

  guint navigated = 0, inputs = 0;
  g_signal_connect (gamepad, "navigate",
                    G_CALLBACK (+[] (OxliGamepad *, guint, guint *count) { (*count)++; }),
                    &navigated);
  g_signal_connect (gamepad, "input-changed",
                    G_CALLBACK (+[] (OxliGamepad *, guint *count) { (*count)++; }), &inputs);

  // Measuring begins once the slow rate is in force, which leaves the start-up out of the idle
  // figure.
  run_until ([&] { return _oxli_gamepad_get_poll_ms (gamepad) == 250; });
  double idle_cpu = cpu_ms_per_minute (seconds);

  /* The gamepad's own joystick subsystem carries the pad. */
  SDL_Joystick *pad = attach_pad ();
  run_until ([&] { return oxli_gamepad_get_n_devices (gamepad) == 1; });
  // The device may be counted before the rate has changed, so the fast rate is waited for as well.
  run_until ([&] { return _oxli_gamepad_get_poll_ms (gamepad) == 10; });
  double busy_cpu = cpu_ms_per_minute (seconds);

  std::vector<gint64> latencies;
  latencies.reserve (presses);
  for (guint i = 0; i < presses; i++)
    {
      /* A random moment within the poll period and beyond. */
      run_for_ms (g_random_int_range (1, 25));
      // The count is taken before the press, so a signal from an earlier press cannot end the
      // wait.
      guint before = navigated;
      gint64 pressed = g_get_monotonic_time ();
      SDL_JoystickSetVirtualButton (pad, SDL_CONTROLLER_BUTTON_A, 1);
      run_until ([&] { return navigated > before; });
      latencies.push_back (g_get_monotonic_time () - pressed);

      // The release has to be noticed before the next press, or a quick release and press could
      // fall between two polls and look like a button held down.
      guint seen = inputs;
      SDL_JoystickSetVirtualButton (pad, SDL_CONTROLLER_BUTTON_A, 0);
      run_until ([&] { return inputs > seen; });
    }
  std::sort (latencies.begin (), latencies.end ());

  g_print ("press to \"navigate\" over %u presses (poll period 10 ms):\n", presses);
  // Values are kept in microseconds and printed in milliseconds. For 1000 presses the indices are
  // 500, 990 and 999; the division rounds down, so the percentile index stays below the size for
  // any count.
  g_print ("  median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n",
           latencies[latencies.size () / 2] / 1000.0,
           latencies[latencies.size () * 99 / 100] / 1000.0, latencies.back () / 1000.0);
  g_print ("CPU time per minute of polling (measured over %u s each):\n", seconds);
  g_print ("  no controller (250 ms polls): %.1f ms\n", idle_cpu);
  g_print ("  one controller (10 ms polls): %.1f ms\n", busy_cpu);

  SDL_JoystickClose (pad);
  return 0;
}

/* Animation timing read from the bytes of a GIF, APNG, WebP or SVG. */

#include "fuzz-support.h"

#include "oxli-animation.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autoptr (GBytes) bytes = g_bytes_new (data, size);
  guint duration = oxli_animation_get_duration (bytes);
  fuzz_check (duration <= OXLI_ANIMATION_MAX_DURATION, "a loop lasts at most an hour");
  return 0;
}

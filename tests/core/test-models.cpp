#include "oxli-error.h"
#include "oxli-models.h"
#include "oxli-enums.h"

#include "oxli-test.h"

TEST (ErrorDomain, QuarkHasTheProgramName)
{
  EXPECT_STREQ (g_quark_to_string (OXLI_ERROR), "oxli-error-quark");
  EXPECT_EQ (OXLI_ERROR_INVALID_INPUT, 13);
}

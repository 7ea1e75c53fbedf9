#include "oxli-models.h"

#include "starter/StarterStep.h"

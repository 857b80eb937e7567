#include "starter/SerialMgr.h"

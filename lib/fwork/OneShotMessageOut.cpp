#include "fwork/OneShotMessageOut.h"

#include "fwork/CommandTable.h"
#include "log/dprintf.h"

string OneShotMessageOut::what() const { return transaction_name(number()); }

int OneShotMessageOut::reInit(int attempts) {
    if (attempts < TRIES) return 1;
    dprintfc(D_ALWAYS, "%s could not be delivered after %d attempts; given up\n", what().c_str(), attempts);
    status_ = 0;
    return 0;
}

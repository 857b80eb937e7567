// VerifyJob (55): whether the step of that dispatch runs here (1), ended here (2) or not (0).
#ifndef ZV_STARTD_VERIFYJOBCOMMAND_H
#define ZV_STARTD_VERIFYJOBCOMMAND_H

#include "startd/trans/StepOrder.h"

class VerifyJobCommand : public StepOrder {
public:
    VerifyJobCommand(ZvStream &s, ZvMachine *m) : StepOrder(s, m) {}
    int do_command() override;

private:
    bool endingHere(int dispatch) const;
};

#endif

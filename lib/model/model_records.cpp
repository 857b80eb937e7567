// The allocation hooks of the request, answer, performance and checkpoint records.
#include "model/model_records.h"

#include "model/request/CkptParms.h"
#include "model/answer/CkptReturnData.h"
#include "model/answer/CkptUpdateData.h"
#include "model/request/CmdParms.h"
#include "model/request/CtlParms.h"
#include "model/answer/ModifyReturnData.h"
#include "model/answer/PerfData.h"
#include "model/request/PurgeParms.h"
#include "model/answer/QJobReturnData.h"
#include "model/answer/QMclusterReturnData.h"
#include "model/answer/QclassReturnData.h"
#include "model/answer/QclusterReturnData.h"
#include "model/answer/QmachineReturnData.h"
#include "model/request/QueryParms.h"
#include "model/request/RemoteCmdParms.h"
#include "model/answer/ReturnData.h"
#include "model/answer/ScheddPerfData.h"
#include "model/request/StartParms.h"
#include "model/answer/StartdPerfData.h"
#include "model/request/ZvBindParms.h"
#include "model/request/ZvCancelParms.h"
#include "model/request/ZvChangeReservationParms.h"
#include "model/request/ZvFavorjobParms.h"
#include "model/request/ZvFavoruserParms.h"
#include "model/request/ZvHoldParms.h"
#include "model/request/ZvMakeReservationParms.h"
#include "model/request/ZvModifyParms.h"
#include "model/request/ZvMoveJobParms.h"
#include "model/request/ZvPreemptParms.h"
#include "model/request/ZvPrioParms.h"
#include "model/request/ZvRemoveReservationParms.h"

namespace {
// Gives every record class an allocation function of one and the same type. A function that
// returns CkptParms* does not convert to a pointer to a function that returns Context*, so
// T::allocate cannot be registered directly. T must be a complete class here for its pointer to
// convert to Context*, which is why the full headers are included above.
template <class T>
Context *make() {
    // Calls allocate() at the time a record is wanted, so a class such as CkptParms picks up an
    // _allocFcn set even after zv_register_model_records() has run. A plain new T here would
    // bypass the program's own subclass.
    return T::allocate();
}
}  // namespace

// Pairs each type code with the maker for its class and creates no record itself. The code must be
// the one the class returns from sub_type(), as ZV_CTLPARMS_TYPE is for CtlParms. A new record
// class needs its header and a line here.
void zv_register_model_records() {
    Context::registerAlloc(ZV_REMOTECMDPARMS_TYPE, make<RemoteCmdParms>);
    // The base class has its own entry, since CmdParms can be created as a record in its own
    // right.
    Context::registerAlloc(ZV_CMDPARMS_TYPE, make<CmdParms>);
    Context::registerAlloc(ZV_QUERYPARMS_TYPE, make<QueryParms>);
    Context::registerAlloc(ZV_CANCELPARMS_TYPE, make<ZvCancelParms>);
    Context::registerAlloc(ZV_HOLDPARMS_TYPE, make<ZvHoldParms>);
    Context::registerAlloc(ZV_PRIOPARMS_TYPE, make<ZvPrioParms>);
    Context::registerAlloc(ZV_FAVORJOBPARMS_TYPE, make<ZvFavorjobParms>);
    Context::registerAlloc(ZV_FAVORUSERPARMS_TYPE, make<ZvFavoruserParms>);
    Context::registerAlloc(ZV_PREEMPTPARMS_TYPE, make<ZvPreemptParms>);
    Context::registerAlloc(ZV_MOVEJOBPARMS_TYPE, make<ZvMoveJobParms>);
    Context::registerAlloc(ZV_MODIFYPARMS_TYPE, make<ZvModifyParms>);
    Context::registerAlloc(ZV_STARTPARMS_TYPE, make<StartParms>);
    Context::registerAlloc(ZV_BINDPARMS_TYPE, make<ZvBindParms>);
    Context::registerAlloc(ZV_MAKERESPARMS_TYPE, make<ZvMakeReservationParms>);
    Context::registerAlloc(ZV_CHANGERESPARMS_TYPE, make<ZvChangeReservationParms>);
    Context::registerAlloc(ZV_REMOVERESPARMS_TYPE, make<ZvRemoveReservationParms>);
    Context::registerAlloc(ZV_CTLPARMS_TYPE, make<CtlParms>);
    Context::registerAlloc(ZV_PURGEPARMS_TYPE, make<PurgeParms>);
    Context::registerAlloc(ZV_CKPTPARMS_TYPE, make<CkptParms>);
    Context::registerAlloc(ZV_CKPTUPDATE_TYPE, make<CkptUpdateData>);
    Context::registerAlloc(ZV_RETURNDATA_TYPE, make<ReturnData>);
    Context::registerAlloc(ZV_CKPTRETURNDATA_TYPE, make<CkptReturnData>);
    Context::registerAlloc(ZV_MODIFYRETURNDATA_TYPE, make<ModifyReturnData>);
    Context::registerAlloc(ZV_QJOBRETURNDATA_TYPE, make<QJobReturnData>);
    Context::registerAlloc(ZV_QMACHINERETURNDATA_TYPE, make<QmachineReturnData>);
    Context::registerAlloc(ZV_QCLUSTERRETURNDATA_TYPE, make<QclusterReturnData>);
    // Differs from the line before by one letter in both code and class. All make<T> functions
    // have the same type, so a mixed-up pair would still compile.
    Context::registerAlloc(ZV_QMCLUSTERRETURNDATA_TYPE, make<QMclusterReturnData>);
    Context::registerAlloc(ZV_QCLASSRETURNDATA_TYPE, make<QclassReturnData>);
    Context::registerAlloc(ZV_PERFDATA_TYPE, make<PerfData>);
    Context::registerAlloc(ZV_SCHEDDPERFDATA_TYPE, make<ScheddPerfData>);
    Context::registerAlloc(ZV_STARTDPERFDATA_TYPE, make<StartdPerfData>);
}

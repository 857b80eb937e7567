/*
 * Defines the attribute tables through which a matrix cancellation and a communique expose their
 * fields, and manages the Context a communique carries. The data setter and the destructor both go
 * through zvattr helpers.
 */
#include "model/machine/HierarchicalCommunique.h"

#include "model/core/ContextAttrAccess.h"

const ContextAttr GangSchedulingMatrixCancellation::attr_rows[] = {
    ZV_ATTR(ZV_GANGCANCEL_IDENTIFIER, &GangSchedulingMatrixCancellation::identifier_),
};
// The count is written out here, so it must change along with the rows above.
const ContextAttrTable GangSchedulingMatrixCancellation::attr_table = {attr_rows, 1, nullptr};

const ContextAttr HierarchicalCommunique::attr_rows[] = {
    ZV_ATTR(ZV_COMMUNIQUE_ORIGIN, &HierarchicalCommunique::origin_),
    ZV_ATTR(ZV_COMMUNIQUE_DESTINATIONS, &HierarchicalCommunique::destinations_),
    ZV_ATTR(ZV_COMMUNIQUE_DELIVERY, &HierarchicalCommunique::delivery_),
    ZV_ATTR(ZV_COMMUNIQUE_DELIVERY_LIMIT, &HierarchicalCommunique::delivery_limit_),
    ZV_ATTR(ZV_COMMUNIQUE_DATA, &HierarchicalCommunique::data_),
    ZV_ATTR(ZV_GANGMATRIX_DELIVERY_STAMP, &HierarchicalCommunique::stamp_),
};
const ContextAttrTable HierarchicalCommunique::attr_table = {
    attr_rows, sizeof(attr_rows) / sizeof(attr_rows[0]), nullptr};

// Counterpart of the hold in data(), so callers must not release the carried context themselves.
HierarchicalCommunique::~HierarchicalCommunique() { zvattr::release_context(data_); }

void HierarchicalCommunique::data(Context *d) { zvattr::hold(data_, d); }

/*
 * Makes the records of staged files, through the program's registered function if there is one,
 * and ties their two paths to the attribute numbers that attrTable() hands out.
 */
#include "model/job/ClusterFile.h"

#include "model/core/ContextAttrAccess.h"

ClusterFile *(*ClusterFile::_allocFcn)() = nullptr;

ClusterFile *ClusterFile::allocate() { return _allocFcn ? _allocFcn() : new ClusterFile(); }

ClusterFile::ClusterFile() {}

ClusterFile::~ClusterFile() {}

namespace {
const ContextAttr kClusterFileAttrs[] = {
    ZV_ATTR(ZV_CFILE_LOCAL_PATH, &ClusterFile::local_path),
    ZV_ATTR(ZV_CFILE_REMOTE_PATH, &ClusterFile::remote_path),
};
}  // namespace

const ContextAttrTable ClusterFile::attr_table = {
    kClusterFileAttrs, sizeof(kClusterFileAttrs) / sizeof(kClusterFileAttrs[0]), nullptr};

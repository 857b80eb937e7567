// A configuration record that also travels as a data-model object: its attributes go in and out
// by number through the context's own table and stream form, not the configuration record's
// defaults (which take nothing and send nothing).
#ifndef ZV_CONFIG_STREAMEDCONFIG_H
#define ZV_CONFIG_STREAMEDCONFIG_H

#include "config/ZvConfig.h"
#include "model/core/Context.h"

class ZvStream;

class StreamedConfig : public ZvConfig {
public:
    bool insert(ZV_Specification spec, Element *e) override { return Context::insert(spec, e); }
    Element *fetch(ZV_Specification spec) override { return Context::fetch(spec); }
    Element *fetch(const char *name) override { return Context::fetch(name); }
    bool encode(ZvStream &s) override { return Context::encode(s); }
};

#endif

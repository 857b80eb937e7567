// The base of the configuration's records: a context with a name.
#ifndef ZV_CONFIG_CONFIGCONTEXT_H
#define ZV_CONFIG_CONFIGCONTEXT_H

#include "model/core/Context.h"
#include "text/zvstring.h"

class ConfigContext : public Context {
public:
    ConfigContext() {}
    ~ConfigContext() override {}

    virtual bool do_insert(ZV_Specification, Element *) { return true; }
    // A configuration record takes no attributes by default; the element is released, as every
    // insert consumes its element.
    bool insert(ZV_Specification, Element *e) override {
        if (e) e->deallocate();
        return false;
    }
    bool encode(ZvStream &) override { return false; }
    virtual bool append(ZV_Specification, Element *) { return false; }
    virtual bool verify() { return false; }
    virtual bool default_is_initialized() { return false; }
    Element *fetch(ZV_Specification) override { return nullptr; }
    Element *fetch(const char *name) override { return Context::fetch(name); }
    bool directField(int) const override { return false; }
    Element *fetch_reference(NameRef *) override { return nullptr; }

    virtual void init(const string &name) { name_ = name; }
    virtual string getMyName() { return name_; }
    void do_init() override {}
    // Every configuration class that is asked for defaults overrides this.
    virtual void init_default();

private:
    string name_;
};

#endif

// The abstract array that the stream and the configuration model see.
#ifndef ZV_UTIL_GENERICVECTOR_H
#define ZV_UTIL_GENERICVECTOR_H

class ZvStream;

class GenericVector {
public:
    virtual ~GenericVector() {}
    virtual int size() const = 0;
    // Arrays without a stream form send and receive nothing.
    virtual bool route(ZvStream &) { return true; }
    // Hands the contents over to another array of the same element type.
    virtual void assign(GenericVector *target) = 0;
};

#endif

// A member worked on in a local for the length of a loop: copied in where
// the ScopedLocal is made, written back where it goes out of scope, on every
// way out. GCC 12.2 keeps the local in a register, where through the
// member it would store after every step (the loop also writes through
// pointers it cannot tell apart from the member).
#pragma once

template <class T>
class ScopedLocal {
public:
    explicit ScopedLocal(T& home) : value(home), home_(home) {}
    ~ScopedLocal() { home_ = value; }
    ScopedLocal(const ScopedLocal&) = delete;
    ScopedLocal& operator=(const ScopedLocal&) = delete;

    T value;

private:
    T& home_;
};

// A setting of $HOME for the life of a value, for the tests of what a leading '~' expands to.
#ifndef DOUBLE_THRESHOLD_TESTS_HOME_SET_H
#define DOUBLE_THRESHOLD_TESTS_HOME_SET_H

#include <cstdlib>
#include <string>

// Sets $HOME for the life of the object and gives back what it was.
struct home_set {
    std::string before;
    bool had;
    explicit home_set(const char *home) {
        const char *now = std::getenv("HOME");
        had = now != nullptr;
        before = had ? now : "";
        setenv("HOME", home, 1);
    }
    ~home_set() {
        if (had) {
            setenv("HOME", before.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    home_set(const home_set &) = delete;
    home_set &operator=(const home_set &) = delete;
};

#endif

// Runs of the built program with the call faults library (call_faults.cpp) preloaded, so that
// a chosen call of the run fails, or another process acts at it. The test's target gives the
// library's path as CALL_FAULTS_PATH and the program's as PROGRAM_PATH.
#ifndef DOUBLE_THRESHOLD_TESTS_FAULTY_RUN_H
#define DOUBLE_THRESHOLD_TESTS_FAULTY_RUN_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "run_program.h"
#include "system_fixtures.h"

#ifndef CALL_FAULTS_PATH
#error "CALL_FAULTS_PATH, the call faults library's path, is given by the test's target"
#endif

extern char **environ;

// How a run is made with the call faults library: the rules, and the options beside.
struct faulty_run {
    shared_directory marks;  // where the library says that it was loaded
    shared_directory library_place;
    std::string library;
    run_options options;
    // rules as DT_CALL_FAULTS takes them; the test's own environment besides.
    explicit faulty_run(const std::string &rules) : library(library_place.file("call_faults.so")) {
        // A copy that every user can load: the build tree may lie where only its owner enters.
        write_file(library, read_file(CALL_FAULTS_PATH));
        chmod(library.c_str(), 0755);
        chmod(marks.path.c_str(), 0777);
        options.environment_given = true;
        bool asan_given = false;
        for (char **entry = environ; *entry != nullptr; entry++) {
            std::string e = *entry;
            if (e.rfind("LD_PRELOAD=", 0) == 0 || e.rfind("DT_CALL_FAULTS", 0) == 0) {
                continue;
            }
            if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
                e += ":verify_asan_link_order=0";
                asan_given = true;
            }
            options.environment.push_back(e);
        }
        if (!asan_given) {
            options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        }
        options.environment.push_back("LD_PRELOAD=" + library);
        options.environment.push_back("DT_CALL_FAULTS=" + rules);
        options.environment.push_back("DT_CALL_FAULTS_LOADED=" + marks.file("loaded"));
    }
    // Sets an environment variable, "NAME=value", for the run.
    void add_environment(const std::string &entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (std::string &e : options.environment) {
            if (e.rfind(name, 0) == 0) {
                e = entry;
                return;
            }
        }
        options.environment.push_back(entry);
    }
    // Runs program in directory with answers; checks that the library took effect.
    program_run run(const std::string &directory, const std::string &answers,
                    const std::string &program = PROGRAM_PATH) {
        const program_run ended = run_program(program, directory, answers, options);
        EXPECT_EQ(read_file(marks.file("loaded")), "call-faults: ready\n")
            << "the call faults library was not loaded";
        return ended;
    }
};

#endif

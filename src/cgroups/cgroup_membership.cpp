/*
 * Splits the lines of the membership file in place and hands matching groups to a callback, with
 * the directory their path is appended to. A visitor can then open a group's files and climb until
 * climb_cgroup returns false. The root is passed as the empty string, so joined paths get no
 * doubled slash.
 */
#include "cgroups/cgroup_membership.h"

#include <cstdio>
#include <cstring>

namespace {

// Whether the comma-separated list of controllers names controller itself (so "cpu" is not
// found in "cpuacct" or "cpuset").
bool names_controller(const char *controllers, const char *controller) {
    const std::size_t length = std::strlen(controller);
    for (const char *name = controllers;; name++) {
        const std::size_t size = std::strcspn(name, ",");
        if (size == length && std::strncmp(name, controller, length) == 0) {
            return true;
        }
        // Lands on a comma, which the loop's name++ skips, or on the terminator. Looking for cpu
        // in cpuacct,cpu compares sizes 7 and then 3.
        name += size;
        if (*name == '\0') {
            return false;
        }
    }
}

}  // namespace

bool for_each_cgroup(const char *root, const char *membership, const char *controller,
                     void (*visit)(const char *files, char *group, bool v2, void *context),
                     void *context) {
    std::FILE *file = std::fopen(membership, "r");
    if (file == nullptr) {
        return false;
    }
    char v1_root[CGROUP_PATH];
    const int v1_length = std::snprintf(v1_root, sizeof v1_root, "%s/%s", root, controller);
    // A cut-off path would name another directory, so v1 groups are then skipped while a v2 group
    // is still visited.
    const bool v1_known = v1_length > 0 && static_cast<std::size_t>(v1_length) < sizeof v1_root;
    char line[CGROUP_PATH];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        // "ID:CONTROLLERS:PATH"; the path may hold colons of its own.
        char *controllers = std::strchr(line, ':');
        char *group = controllers == nullptr ? nullptr : std::strchr(controllers + 1, ':');
        if (group == nullptr) {
            continue;
        }
        *controllers++ = '\0';
        *group++ = '\0';
        if (std::strcmp(group, "/") == 0) {
            group[0] = '\0';
        }
        if (std::strcmp(line, "0") == 0 && controllers[0] == '\0') {
            visit(root, group, true, context);
        } else if (v1_known && names_controller(controllers, controller)) {
            visit(v1_root, group, false, context);
        }
    }
    std::fclose(file);
    return true;
}

std::FILE *open_cgroup_file(const char *files, const char *group, const char *name) {
    char path[CGROUP_PATH];
    const int length = std::snprintf(path, sizeof path, "%s%s/%s", files, group, name);
    // snprintf returns the full length needed, so sizeof path or more means the path was cut.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return nullptr;
    }
    return std::fopen(path, "r");
}

bool climb_cgroup(char *group) {
    char *slash = std::strrchr(group, '/');
    // /a/b becomes /a, then the empty string, and the next call returns false.
    if (group[0] == '\0' || slash == nullptr) {
        return false;
    }
    *slash = '\0';
    return true;
}

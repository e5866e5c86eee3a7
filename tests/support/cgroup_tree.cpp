/*
 * Lays the tree out on disk during construction, with the membership file beside root, not inside
 * it.
 */
#include "cgroup_tree.h"

#include <filesystem>

cgroup_tree::cgroup_tree(const char *membership_text, const std::vector<tree_file> &files)
    : root(dir.file("cgroup")), membership(dir.file("self-cgroup")) {
    // With an empty files list the loop creates nothing, so root is made here.
    std::filesystem::create_directories(root);
    for (const tree_file &f : files) {
        const std::filesystem::path path = root + "/" + f.path;
        std::filesystem::create_directories(path.parent_path());
        write_file(path.string(), f.text);
    }
    if (membership_text != nullptr) {
        write_file(membership, membership_text);
    }
}

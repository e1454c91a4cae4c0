// trust_tree.h - the small tree of files, directories and links that the
// path-trust tests look at, and the table of paths into it with the reason
// the walk must give for each ("" for a trusted path).
#ifndef HMON_TRUST_TREE_H
#define HMON_TRUST_TREE_H

#include <ostream>
#include <string>
#include <vector>

struct TrustCase {
    const char *name;
    const char *path;   // "@" is the tree's base; a relative path runs from it
    bool needs_other;   // needs a file of another user
    bool in_tree;       // names a file of the tree (not missing, looping, ...)
    const char *reason; // "" when trusted; "@" is the tree's base
};

void PrintTo(const TrustCase &c, std::ostream *os);

// Every case, or only those that name a file of the tree.
std::vector<TrustCase> trust_cases(bool in_tree_only);

// The other user's uid (nobody's), or -1 with `why` filled when there is
// none to use: not root, or no such user.
int trust_other_uid(std::string *why);

// Builds the tree under `base` (made 0755, so the other user may search
// it); files hold `body`, and with `exec` every file mode gains the execute
// bits. With `uid` -1 the other user's entries stay ours.
void build_trust_tree(const std::string &base, const std::string &body, bool exec, int uid);

// Runs from `dir` while it lives, then goes back where it was.
class WorkingDir {
public:
    explicit WorkingDir(const std::string &dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir &) = delete;
    WorkingDir &operator=(const WorkingDir &) = delete;

private:
    int fd_;
};

#endif

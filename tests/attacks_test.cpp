// SPDX-License-Identifier: Apache-2.0
// Key files against a local attacker: links and files planted in a sticky directory that
// everyone may write to, a group or an ACL that a rewrite must not lose, FIFOs, a reader holding
// every lock it can take, no /proc. The tests run as root and act through unprivileged numeric
// ids (no accounts needed), with the kernel's fs.protected_* protections both on and off; each
// case says what the tool must do, and where it tells the reader something, what `openssl genrsa
// -out` does in the same place.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/crypto/rsa.hpp>

#include "helpers.hpp"
#include "protections.hpp"

namespace quorvane {
namespace {

using test::Protections;
using test::TempDir;

constexpr uid_t kUser = 40001;      // the victim, where it is not root
constexpr uid_t kAttacker = 40002;  // who plants things

// A fresh scene: `shared` (1777, root's, like /tmp) where the commands run, `vault` (root only,
// holding `secret`) and `home` (the user's, holding their `profile`). In the cases' scripts,
// $U, $A and $G are the user, the attacker and a group the user is not in (40003), and `as UID CMD`
// runs CMD as that user with no other group; `keep F` notes F's inode, so that `show` says whether
// F is the same file afterwards; `show F...` says what each F is (its kind, owner, mode, what its
// content is, never the content of a key) and what `shared` holds.
class Scene {
 public:
  Scene() {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    for (const char* sub : {"shared", "vault", "home", "inodes"})
      std::filesystem::create_directory(dir_ / sub);
    std::filesystem::permissions(dir_ / "shared", std::filesystem::perms(01777));
    std::filesystem::permissions(dir_ / "vault", std::filesystem::perms(0700));
    test::WriteText(dir_ / "vault" / "secret", "root only\n");
    std::filesystem::permissions(dir_ / "vault" / "secret", std::filesystem::perms(0600));
    test::WriteText(dir_ / "home" / "profile", "profile\n");
    if (::chown((dir_ / "home").c_str(), kUser, kUser) != 0 ||
        ::chown((dir_ / "home" / "profile").c_str(), kUser, kUser) != 0) {
      throw std::runtime_error("chown failed");
    }
  }

  [[nodiscard]] std::filesystem::path Shared() const { return dir_ / "shared"; }
  [[nodiscard]] std::filesystem::path Vault() const { return dir_ / "vault"; }

  // Runs `script` in `shared` as root, with the functions above, bounded in time.
  test::RunResult Sh(const std::string& script) const {
    static const auto tool = test::ReachableCopyOf(QUORVANE_BINARY);
    static constexpr const char* kPrelude = R"sh(
umask 022
U=40001 A=40002 G=40003
as() { who=$1; shift; setpriv --reuid="$who" --regid="$who" --clear-groups "$@"; }
keep() { for f; do stat -c %i "$f" > "../inodes/$(basename "$f")"; done; }
what() {
  if [ ! -s "$1" ]; then echo empty
  elif [ "$(wc -c < "$1")" -eq 24 ]; then echo des
  elif head -n 1 "$1" | grep -q '^-----BEGIN'; then echo pem
  elif [ "$(wc -l < "$1")" -eq 1 ] && tail -n 1 "$1" | grep -qx 65537; then echo rsa-pub
  elif [ "$(wc -l < "$1")" -eq 2 ] && ! grep -qv '^[0-9][0-9]*$' "$1"; then echo rsa-key
  else echo "\"$(head -c 40 "$1")\""
  fi
}
show() {
  for f; do
    if [ -L "$f" ]; then echo "$f: link to $(readlink "$f")"; continue; fi
    if [ ! -e "$f" ]; then echo "$f: none"; continue; fi
    line="$f: $(stat -c '%F %u:%g %a' "$f" | sed 's/^regular empty file/file/; s/^regular file/file/')"
    if [ -f "$f" ]; then line="$line $(what "$f")"; fi
    i=../inodes/$(basename "$f")
    if [ -f "$i" ]; then
      if [ "$(stat -c %i "$f")" = "$(cat "$i")" ]; then line="$line, same file"
      else line="$line, new file"; fi
    fi
    acl=$(getfacl -cnps "$f" 2>/dev/null | grep -E '^(user|group):[0-9]' | tr '\n' ' ')
    if [ -n "$acl" ]; then line="$line, acl ${acl% }"; fi
    echo "$line"
  done
  echo "shared: $(ls -A | tr '\n' ' ')"
}
)sh";
    return test::Run(
        {"/usr/bin/timeout", "60", "/bin/sh", "-c", kPrelude + script},
        {.cwd = dir_ / "shared",
         .env = {{"Q", tool.program.string()}, {"LD_LIBRARY_PATH", tool.libraryDir.string()}}});
  }

 private:
  TempDir dir_;
};

// What a command did: its status, its standard error (the tool's only; for openssl, which words
// its own messages, not compared) and `show` of the case's files afterwards.
struct Outcome {
  int status;
  std::string err;
  std::string state;
};

struct Case {
  const char* name;
  const char* setup;                // as root, in `shared`
  const char* run;                  // the tool as "$Q"
  const char* look;                 // the files to `show` afterwards
  Outcome on;                       // with the protections on (1, the usual default)
  std::optional<Outcome> off = {};  // with them off (0), where that differs
  const char* openssl = nullptr;    // the same place through openssl
  std::optional<Outcome> opensslOn = {};
  std::optional<Outcome> opensslOff = {};
  bool withoutProc = false;     // runs with an empty /proc
  bool appendOnly = false;      // needs chattr +a on a directory of the scene's file system
  bool fewDescriptors = false;  // the sanitizers' run-time needs more to start at all
};

// Another user's directory `../att` with 40 links, l1 to l40, each to the next and the last to a
// file that user planted in the shared directory: as long a chain as the kernel follows.
#define FORTY_LINKS                                                                          \
  "mkdir ../att; cd ../att; ln -s ../shared/planted l40; "                                   \
  "for i in $(seq 39 -1 1); do ln -s l$((i + 1)) l$i; done; chown -hR $A . ; cd ../shared; " \
  "echo planted > planted; chown $A:$A planted; chmod 666 planted; "

const Case kCases[] = {
    {.name = "root's DES key through another user's link to a root-only file",
     .setup = "ln -s ../vault/secret des-key; chown -h $A des-key",
     .run = R"("$Q" gen-des)",
     .look = "des-key ../vault/secret",
     .on = {100, "open des-key: Permission denied\n",
            "des-key: link to ../vault/secret\n"
            "../vault/secret: file 0:0 600 \"root only\"\n"
            "shared: des-key \n"},
     .openssl = "openssl genrsa -out des-key 512",
     .opensslOn = Outcome{1, "",
                          "des-key: link to ../vault/secret\n"
                          "../vault/secret: file 0:0 600 \"root only\"\n"
                          "shared: des-key \n"},
     .opensslOff = Outcome{0, "",
                           "des-key: link to ../vault/secret\n"
                           "../vault/secret: file 0:0 600 pem\n"
                           "shared: des-key \n"}},
    {.name = "root's private key through another user's link to a root-only file",
     .setup = "ln -s ../vault/secret rsa-key; chown -h $A rsa-key",
     .run = R"("$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub ../vault/secret",
     .on = {100, "open rsa-key: Permission denied\n",
            "rsa-key: link to ../vault/secret\n"
            "rsa-key.pub: none\n"
            "../vault/secret: file 0:0 600 \"root only\"\n"
            "shared: rsa-key \n"}},
    {.name = "root's public key through another user's link to a root-only file",
     .setup = "ln -s ../vault/secret rsa-key.pub; chown -h $A rsa-key.pub",
     .run = R"("$Q" gen-rsa -s 512 -k ../vault/rsa-key)",
     .look = "rsa-key.pub ../vault/secret ../vault/rsa-key",
     .on = {100, "open rsa-key.pub: Permission denied\n",
            "rsa-key.pub: link to ../vault/secret\n"
            "../vault/secret: file 0:0 600 \"root only\"\n"
            "../vault/rsa-key: file 0:0 600 rsa-key\n"
            "shared: rsa-key.pub \n"}},
    {.name = "root's DES key through another user's dangling link into a root-only directory",
     .setup = "ln -s ../vault/new des-key; chown -h $A des-key",
     .run = R"("$Q" gen-des)",
     .look = "des-key ../vault/new",
     .on = {100, "open des-key: Permission denied\n",
            "des-key: link to ../vault/new\n"
            "../vault/new: none\n"
            "shared: des-key \n"},
     .openssl = "openssl genrsa -out des-key 512",
     .opensslOn = Outcome{1, "",
                          "des-key: link to ../vault/new\n"
                          "../vault/new: none\n"
                          "shared: des-key \n"},
     .opensslOff = Outcome{0, "",
                           "des-key: link to ../vault/new\n"
                           "../vault/new: file 0:0 600 pem\n"
                           "shared: des-key \n"}},
    {.name = "root's public key through another user's dangling link into a root-only directory",
     .setup = "ln -s ../vault/new rsa-key.pub; chown -h $A rsa-key.pub",
     .run = R"("$Q" gen-rsa -s 512 -k ../vault/rsa-key)",
     .look = "rsa-key.pub ../vault/new",
     .on = {100, "open rsa-key.pub: Permission denied\n",
            "rsa-key.pub: link to ../vault/new\n"
            "../vault/new: none\n"
            "shared: rsa-key.pub \n"}},
    {.name = "a file another user planted at root's DES key path",
     .setup = "echo planted > des-key; chown $A:$A des-key; chmod 666 des-key",
     .run = R"("$Q" gen-des)",
     .look = "des-key",
     .on = {100, "open des-key: Permission denied\n",
            "des-key: file 40002:40002 666 \"planted\"\n"
            "shared: des-key \n"},
     .openssl = "openssl genrsa -out des-key 512",
     .opensslOn = Outcome{1, "",
                          "des-key: file 40002:40002 666 \"planted\"\n"
                          "shared: des-key \n"},
     // The planter can read root's new private key.
     .opensslOff = Outcome{0, "",
                           "des-key: file 40002:40002 666 pem\n"
                           "shared: des-key \n"}},
    {.name = "a file another user planted at root's private key path",
     .setup = "echo planted > rsa-key; chown $A:$A rsa-key; chmod 666 rsa-key",
     .run = R"("$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub",
     .on = {100, "open rsa-key: Permission denied\n",
            "rsa-key: file 40002:40002 666 \"planted\"\n"
            "rsa-key.pub: none\n"
            "shared: rsa-key \n"}},
    {.name = "a file another user planted at root's public key path",
     .setup = "echo planted > rsa-key.pub; chown $A:$A rsa-key.pub; chmod 666 rsa-key.pub; "
              "keep rsa-key.pub",
     .run = R"("$Q" gen-rsa -s 512 -k ../vault/rsa-key)",
     .look = "rsa-key.pub",
     .on = {100, "open rsa-key.pub: Permission denied\n",
            "rsa-key.pub: file 40002:40002 666 \"planted\", same file\n"
            "shared: rsa-key.pub \n"}},
    {.name = "a user's private key path linked by another user to the user's own file",
     .setup = "ln -s ../home/profile rsa-key; chown -h $A rsa-key",
     .run = R"(as $U "$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub ../home/profile",
     .on = {100, "open rsa-key: Permission denied\n",
            "rsa-key: link to ../home/profile\n"
            "rsa-key.pub: none\n"
            "../home/profile: file 40001:40001 644 \"profile\"\n"
            "shared: rsa-key \n"},
     .openssl = "as $U openssl genrsa -out rsa-key 512",
     .opensslOn = Outcome{1, "",
                          "rsa-key: link to ../home/profile\n"
                          "rsa-key.pub: none\n"
                          "../home/profile: file 40001:40001 644 \"profile\"\n"
                          "shared: rsa-key \n"},
     // The private key in a file that everyone may read.
     .opensslOff = Outcome{0, "",
                           "rsa-key: link to ../home/profile\n"
                           "rsa-key.pub: none\n"
                           "../home/profile: file 40001:40001 644 pem\n"
                           "shared: rsa-key \n"}},
    {.name = "a user's public key path linked by another user to the user's own file",
     .setup = "ln -s ../home/profile rsa-key.pub; chown -h $A rsa-key.pub",
     .run = R"(as $U "$Q" gen-rsa -s 512 -k ../home/rsa-key)",
     .look = "rsa-key.pub ../home/profile",
     .on = {100, "open rsa-key.pub: Permission denied\n",
            "rsa-key.pub: link to ../home/profile\n"
            "../home/profile: file 40001:40001 644 \"profile\"\n"
            "shared: rsa-key.pub \n"}},
    {.name = "the user's own link to their own file is followed",
     .setup = "ln -s ../home/rsa-key rsa-key; chown -h $U rsa-key; "
              "echo old > ../home/rsa-key; chown $U:$U ../home/rsa-key; chmod 600 ../home/rsa-key; "
              "keep ../home/rsa-key",
     .run = R"(as $U "$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub ../home/rsa-key",
     .on = {0, "",
            "rsa-key: link to ../home/rsa-key\n"
            "rsa-key.pub: file 40001:40001 644 rsa-pub\n"
            "../home/rsa-key: file 40001:40001 600 rsa-key, new file\n"
            "shared: rsa-key rsa-key.pub \n"}},
    {.name = "the user's key file of a group they are not in",
     .setup = "echo old > des-key; chown $U:$G des-key; chmod 640 des-key; keep des-key",
     .run = R"(as $U "$Q" gen-des)",
     .look = "des-key",
     // In place: a new file could not have that group.
     .on = {0, "",
            "des-key: file 40001:40003 640 des, same file\n"
            "shared: des-key \n"}},
    {.name = "the user's key file of a group they are in",
     .setup = "echo old > des-key; chown $U:$G des-key; chmod 640 des-key; keep des-key",
     .run = R"(setpriv --reuid=$U --regid=$U --groups=$G "$Q" gen-des)",
     .look = "des-key",
     .on = {0, "",
            "des-key: file 40001:40003 640 des, new file\n"
            "shared: des-key \n"}},
    {.name = "the user's key file with an ACL",
     .setup = "echo old > des-key; chown $U:$U des-key; chmod 600 des-key; "
              "setfacl -m u:$A:r des-key; keep des-key",
     .run = R"(as $U "$Q" gen-des)",
     .look = "des-key",
     .on = {0, "",
            "des-key: file 40001:40001 640 des, same file, acl user:40002:r--\n"
            "shared: des-key \n"}},
    {.name = "a directory's default ACL is not given to a key file that had none",
     .setup = "mkdir acl; setfacl -d -m u:$A:r acl; echo old > acl/k; chown $U:$U acl acl/k; "
              "chmod 644 acl/k; setfacl -b acl/k; keep acl/k",
     .run = R"(as $U "$Q" gen-des -d acl/k)",
     .look = "acl/k",
     .on = {0, "",
            "acl/k: file 40001:40001 644 des, new file\n"
            "shared: acl \n"}},
    // The planter reads the FIFO into `stolen` while root runs the command; after a write it
    // reads to the end (the writer's close), so that what was stolen is all in `stolen`.
    {.name = "a FIFO another user planted at root's DES key path, read by the planter",
     .setup = "mkfifo -m 666 des-key; chown $A:$A des-key",
     .run = R"(setpriv --reuid=$A --regid=$A --clear-groups \
                 sh -c 'exec timeout 10 cat des-key > stolen' & r=$!; sleep 0.3
               "$Q" gen-des; s=$?; { [ $s = 0 ] || kill $r; wait $r; } 2>/dev/null; exit $s)",
     .look = "des-key stolen",
     .on = {100, "open des-key: Permission denied\n",
            "des-key: fifo 40002:40002 666\n"
            "stolen: file 40002:40002 644 empty\n"
            "shared: des-key stolen \n"},
     .openssl = R"(setpriv --reuid=$A --regid=$A --clear-groups \
                     sh -c 'exec timeout 10 cat des-key > stolen' & r=$!; sleep 0.3
                   openssl genrsa -out des-key 512; s=$?; { [ $s = 0 ] || kill $r; wait $r; } 2>/dev/null; exit $s)",
     .opensslOn = Outcome{1, "",
                          "des-key: fifo 40002:40002 666\n"
                          "stolen: file 40002:40002 644 empty\n"
                          "shared: des-key stolen \n"},
     .opensslOff = Outcome{0, "",
                           "des-key: fifo 40002:40002 666\n"
                           "stolen: file 40002:40002 644 pem\n"
                           "shared: des-key stolen \n"}},
    {.name = "a FIFO another user planted at root's public key path",
     .setup = "mkfifo -m 666 rsa-key.pub; chown $A:$A rsa-key.pub",
     .run = R"(timeout 10 "$Q" gen-rsa -s 512 -k ../vault/rsa-key)",
     .look = "rsa-key.pub",
     .on = {100, "open rsa-key.pub: Permission denied\n",
            "rsa-key.pub: fifo 40002:40002 666\n"
            "shared: rsa-key.pub \n"}},
    {.name = "the user's FIFO with no reader fails at once",
     .setup = "mkfifo f; chown $U:$U f",
     .run = R"(as $U timeout 10 "$Q" gen-des -d f)",
     .look = "f",
     .on = {100, "open f: No such device or address\n",
            "f: fifo 40001:40001 644\n"
            "shared: f \n"},
     // openssl waits for a reader (ended here after a second).
     .openssl = "as $U timeout 1 openssl genrsa -out f 512",
     .opensslOn = Outcome{124, "",
                          "f: fifo 40001:40001 644\n"
                          "shared: f \n"}},
    {.name = "the user's FIFO with a reader gets the key",
     .setup = "mkfifo f; chown $U:$U f",
     // The user holds the reading end; what it reads goes to `got`.
     .run = R"(as $U sh -c 'exec 3<>f; timeout 10 "$Q" gen-des -d f; s=$?
                            timeout 10 head -c 24 <&3 > got; exit $s')",
     .look = "f got",
     .on = {0, "",
            "f: fifo 40001:40001 644\n"
            "got: file 40001:40001 644 des\n"
            "shared: f got \n"}},
    {.name = "root's DES key through 40 links of another user's to a file planted in a sticky "
             "directory",
     .setup = FORTY_LINKS,
     .run = R"("$Q" gen-des -d ../att/l1)",
     .look = "planted",
     .on = {100, "open ../att/l1: Permission denied\n",
            "planted: file 40002:40002 666 \"planted\"\n"
            "shared: planted \n"}},
    {.name = "one link more than the kernel follows",
     .setup = FORTY_LINKS "cd ../att && ln -s l1 l0 && chown -h $A l0",
     .run = R"("$Q" gen-des -d ../att/l0)",
     .look = "planted",
     .on = {100, "open ../att/l0: Too many levels of symbolic links\n",
            "planted: file 40002:40002 666 \"planted\"\n"
            "shared: planted \n"}},
    {.name = "too few descriptors to walk the links refuses",
     .setup = FORTY_LINKS,
     // Room for one descriptor above standard error (whatever the test inherited there is
     // closed): enough to load the libraries one at a time, too few for the walk.
     .run = R"(exec 3>&-; ulimit -n 4; "$Q" gen-des -d ../att/l1)",
     .look = "planted",
     .on = {100, "open ../att/l1: Too many open files\n",
            "planted: file 40002:40002 666 \"planted\"\n"
            "shared: planted \n"},
     .fewDescriptors = true},
    // Planted by root here; unprotected (fs.protected_hardlinks=0), anyone may make it.
    {.name = "a hard link of the user's own 0644 file at her DES key's name",
     .setup = "ln ../home/profile des-key; keep ../home/profile",
     .run = R"(as $U "$Q" gen-des)",
     .look = "des-key ../home/profile",
     .on = {0, "",
            "des-key: file 40001:40001 600 des\n"
            "../home/profile: file 40001:40001 644 \"profile\", same file\n"
            "shared: des-key \n"}},
    // Another name of her own file: writing it in place would change the file she keeps there.
    {.name = "a hard link of the user's own file with an ACL at her public key's name",
     .setup = "setfacl -m u:$G:r ../home/profile; ln ../home/profile rsa-key.pub; "
              "keep ../home/profile",
     .run = R"(as $U "$Q" gen-rsa -s 512 -k ../home/rsa-key)",
     .look = "rsa-key.pub ../home/profile",
     .on = {0, "",
            "rsa-key.pub: file 40001:40001 644 rsa-pub\n"
            "../home/profile: file 40001:40001 644 \"profile\", same file, acl user:40003:r--\n"
            "shared: rsa-key.pub \n"}},
    {.name = "a hard link of the user's own file at her DES key's name in an append-only sticky "
             "directory",
     .setup = "mkdir -m 1777 ao; ln ../home/profile ao/des-key; keep ../home/profile; chattr +a ao",
     .run = R"sh(as $U "$Q" gen-des -d ao/des-key; s=$?; chattr -a ao; exit $s)sh",
     .look = "../home/profile",
     .on = {100, "open ao/des-key: Permission denied\n",
            "../home/profile: file 40001:40001 644 \"profile\", same file\n"
            "shared: ao \n"},
     .appendOnly = true},
    {.name = "another user's link from the public key's name to the private key's",
     .setup = "ln -s rsa-key rsa-key.pub; chown -h $A rsa-key.pub",
     .run = R"("$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub",
     // The private file, written first, is in place; the public one is refused.
     .on = {100, "open rsa-key.pub: Permission denied\n",
            "rsa-key: file 0:0 600 rsa-key\n"
            "rsa-key.pub: link to rsa-key\n"
            "shared: rsa-key rsa-key.pub \n"}},
    // Names may be added there but not removed: the key is written in place, and nothing is
    // left that could never go again.
    {.name = "a key file in an append-only directory",
     .setup =
         "mkdir ao; echo old > ao/des-key; chmod 644 ao/des-key; keep ao/des-key; chattr +a ao",
     .run = R"sh("$Q" gen-des -d ao/des-key; s=$?; chattr -a ao
               [ "$(ls -A ao)" = des-key ] || echo "left in ao: $(ls -A ao)" >&2; exit $s)sh",
     .look = "ao/des-key",
     .on = {0, "",
            "ao/des-key: file 0:0 644 des, same file\n"
            "shared: ao \n"},
     .appendOnly = true}  // namespace
    ,
    // Beyond the limit the kernel stops the process, unless the writer stops first.
    {.name = "a file size limit below the key's size, at a new path",
     .setup = "",
     .run = R"(ulimit -f 0; "$Q" gen-des)",
     .look = "des-key",
     .on = {100, "write des-key: File too large\n",
            "des-key: none\n"
            "shared: \n"}},
    {.name = "a file size limit below the key's size, over the user's own file",
     .setup = "echo old > rsa-key; chmod 600 rsa-key; keep rsa-key",
     .run = R"(ulimit -f 0; "$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub",
     .on = {100, "write rsa-key: File too large\n",
            "rsa-key: file 0:0 600 \"old\", same file\n"
            "rsa-key.pub: none\n"
            "shared: rsa-key \n"}},
    // A file mounted over the name (a secret handed to a container) cannot be renamed over.
    {.name = "a key file that is a mount point is written in place",
     .setup = "echo old > k; echo old > target; keep k target",
     .run = R"(unshare -m sh -c 'mount --bind target k && exec "$0" gen-des -d k' "$Q")",
     .look = "k target",
     .on = {0, "",
            "k: file 0:0 644 \"old\", same file\n"
            "target: file 0:0 644 des, same file\n"
            "shared: k target \n"}},
    {.name = "no /proc: a new file and a replaced one, no temporary left",
     .setup = "echo old > rsa-key; chown $U:$U rsa-key; chmod 600 rsa-key; keep rsa-key",
     .run = R"(unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' - )"
            R"(setpriv --reuid=$U --regid=$U --clear-groups "$Q" gen-rsa -s 512)",
     .look = "rsa-key rsa-key.pub",
     .on = {0, "",
            "rsa-key: file 40001:40001 600 rsa-key, new file\n"
            "rsa-key.pub: file 40001:40001 644 rsa-pub\n"
            "shared: rsa-key rsa-key.pub \n"},
     .withoutProc = true},
};  // namespace quorvane

class Attacks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) NEEDED_IN_CI("acting as other users needs root");
    for (const char* program : {"setpriv", "setfacl", "getfacl", "unshare", "timeout"}) {
      if (test::FindProgram(program).empty())
        NEEDED_IN_CI(std::string(program) + " is not installed");
    }
  }
};

// Compares what a case did with what it should have done, unless the protections changed under
// it: the outcome then says nothing about the writer, and the failure says why.
void expectOutcome(const test::RunResult& got, const test::RunResult& look, const Outcome& want,
                   bool compareErr, const Protections& protections) {
  if (const auto changed = protections.Changed(); !changed.empty()) {
    ADD_FAILURE() << "no verdict: " << changed;
    return;
  }
  EXPECT_EQ(got.status, want.status) << got.err;
  if (compareErr) {
    EXPECT_EQ(got.err, want.err);
  }
  EXPECT_EQ(look.out, want.state) << look.err;
}

// Why a directory here cannot be made append-only, or nothing.
std::string appendOnlyUnsupported() {
  const TempDir dir;
  const auto result =
      test::Run({"/bin/sh", "-c", "chattr +a \"$0\" && chattr -a \"$0\"", dir.path().string()});
  if (result.status == 0) return {};
  return "chattr +a is not supported here: " + result.err;
}

TEST_F(Attacks, EachCaseEndsAsTheWriterPromisesWithTheProtectionsOnAndOff) {
  const std::string noAppendOnly = appendOnlyUnsupported();
  const bool openssl = !test::FindProgram("openssl").empty();
  if (!openssl && std::getenv("CI") != nullptr) FAIL() << "openssl must be installed in CI";
  for (const bool on : {true, false}) {
    std::string why;
    const auto protections = Protections::Set(on, why);
    if (protections == nullptr) NEEDED_IN_CI("cannot set fs.protected_*: " + why);
    for (const auto& c : kCases) {
      // The sanitizers' run-time reads /proc and needs descriptors: left to the plain builds.
      if ((c.withoutProc || c.fewDescriptors) && test::kSanitized) continue;
      if (c.appendOnly && !noAppendOnly.empty()) {
        std::printf("skipped \"%s\": %s\n", c.name, noAppendOnly.c_str());
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + (on ? ", protected" : ", unprotected"));
      const Outcome& want = on || !c.off ? c.on : *c.off;
      {
        const Scene scene;
        const auto setup = scene.Sh(c.setup);
        ASSERT_EQ(setup.status, 0) << setup.err;
        const auto run = scene.Sh(c.run);
        expectOutcome(run, scene.Sh(std::string("show ") + c.look), want, true, *protections);
      }
      if (c.openssl != nullptr && openssl) {
        SCOPED_TRACE("openssl");
        const auto& peer = on || !c.opensslOff ? c.opensslOn : c.opensslOff;
        if (!peer) {
          ADD_FAILURE() << "the case gives no outcome for openssl";
          continue;
        }
        const Scene scene;
        ASSERT_EQ(scene.Sh(c.setup).status, 0);
        const auto run = scene.Sh(c.openssl);
        expectOutcome(run, scene.Sh(std::string("show ") + c.look), *peer, false, *protections);
      }
    }
  }
}

// A user who may read `dir` and some of its files takes every lock it can there: flock on the
// directory, and on each file it can open, flock, an open file description read lock and a
// process read lock. Holds them until `release` is closed (or a minute has passed); `taken`
// names what it locked.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
  std::string taken;

  LockHolder(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe failed");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      ::alarm(60);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) {
        ::_exit(125);
      }
      std::string locked;
      const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (d >= 0 && ::flock(d, LOCK_EX | LOCK_NB) == 0) locked += "directory";
      for (const auto& name : names) {
        const int fd = ::openat(d, name.c_str(), O_RDONLY);
        if (fd < 0) continue;
        struct flock lock{};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        struct flock process = lock;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 &&
            ::fcntl(fd, F_SETLK, &process) == 0) {
          locked += " " + name;
        }
      }
      (void)!::write(report[1], locked.data(), locked.size());
      ::close(report[1]);
      char byte;
      while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    release = hold[1];
    char buffer[256];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0)
      taken.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    ::close(release);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

TEST_F(Attacks, AReaderHoldingEveryLockItCanTakeNeitherDelaysNorFailsAWrite) {
  const Scene scene;
  // A DES key that its owner made readable: the reader may lock that one too.
  const auto made = scene.Sh(R"(as $U "$Q" gen-rsa -s 512 && as $U "$Q" gen-des && )"
                             "chmod 644 des-key");
  ASSERT_EQ(made.status, 0) << made.err;
  const LockHolder holder(scene.Shared(), {"rsa-key", "rsa-key.pub", "des-key"});
  ASSERT_EQ(holder.taken, "directory rsa-key.pub des-key");
  // A wait shows in the writer's calls: a sleep between tries of a lock, or a lock that blocks.
  // The clock would tell too, but a loaded machine stretches every run.
  const auto strace = test::FindProgram("strace");
  if (strace.empty()) {
    REQUIRED_IN_CI("strace");
  }
  const auto tracePath = scene.Shared() / ".." / "inodes" / "trace";
  for (const char* command : {"gen-rsa -s 512", "gen-des"}) {
    SCOPED_TRACE(command);
    // LeakSanitizer cannot run under ptrace.
    const auto run = scene.Sh("ASAN_OPTIONS=detect_leaks=0 " + strace.string() +
                              " -f -qq -o ../inodes/trace -e trace=nanosleep,clock_nanosleep,"
                              R"(fcntl,flock setpriv --reuid=$U --regid=$U --clear-groups )"
                              R"(timeout 30 "$Q" )" +
                              command);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string trace = test::ReadText(tracePath);
    ASSERT_NE(trace.find("F_OFD_SETLK,"), std::string::npos) << "no lock was tried:\n" << trace;
    EXPECT_EQ(trace.find("nanosleep("), std::string::npos) << "the writer waited:\n" << trace;
    EXPECT_EQ(trace.find("LKW"), std::string::npos) << "a lock that blocks:\n" << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" flock(") != std::string::npos) {
        EXPECT_NE(line.find("LOCK_NB"), std::string::npos) << "a lock that blocks: " << line;
      }
    }
  }
  const auto pair = rsa::LoadRSAKeys(scene.Shared() / "rsa-key.pub", scene.Shared() / "rsa-key");
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_TRUE(pair->Validate());
  EXPECT_EQ(std::filesystem::file_size(scene.Shared() / "des-key"), 24u);
}

// Another user's process that moves its file `a` to `b` and back as fast as it can, until the
// scope ends.
struct Swapper {
  pid_t pid = -1;

  Swapper(const std::filesystem::path& a, const std::filesystem::path& b) {
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::alarm(120);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) {
        ::_exit(125);
      }
      for (;;) {
        ::rename(a.c_str(), b.c_str());
        ::rename(b.c_str(), a.c_str());
      }
    }
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

// Root's own link leads to a name `x` in the shared directory, where another user keeps moving
// its file in and out: at some runs the name is free when the writer first looks, taken when the
// kernel opens it, and free again when the writer checks what it opened. The file opened is still
// one planted in a sticky directory, and never gets the key. Unprotected, since the kernel's own
// rule would refuse the open first.
TEST_F(Attacks, AFileMovedInAndOutOfTheNameNeverGetsTheSecret) {
  std::string why;
  const auto protections = Protections::Set(false, why);
  if (protections == nullptr) NEEDED_IN_CI("cannot set fs.protected_*: " + why);
  const Scene scene;
  const auto setup =
      scene.Sh("echo planted > a; chown $A:$A a; chmod 666 a; ln -s ../shared/x ../vault/des-key");
  ASSERT_EQ(setup.status, 0) << setup.err;
  const auto a = scene.Shared() / "a";
  const auto x = scene.Shared() / "x";
  int written = 0;
  {
    const Swapper swapper(a, x);
    for (int run = 0; run < 400; ++run) {
      const auto result = test::Run({QUORVANE_BINARY, "gen-des"}, {.cwd = scene.Vault()});
      if (result.status == 0) {
        ++written;
      } else {
        // Refused at the planted file, or because the name kept changing under the walk.
        ASSERT_TRUE(result.err == "open des-key: Permission denied\n" ||
                    result.err == "open des-key: Resource temporarily unavailable\n")
            << "run " << run << ": " << result.err;
      }
      // A key file that root made at the free name: taken away for the next run.
      struct stat st{};
      if (::lstat(x.c_str(), &st) == 0 && st.st_uid == 0) std::filesystem::remove(x);
    }
  }
  if (const auto changed = protections->Changed(); !changed.empty())
    FAIL() << "no verdict: " << changed;
  const auto planted = std::filesystem::exists(a) ? a : x;
  EXPECT_TRUE(test::ReadText(planted) == "planted\n") << "the planted file got the key";
  EXPECT_GT(written, 0) << "the name was never free: nothing raced";
}

}  // namespace
}  // namespace quorvane

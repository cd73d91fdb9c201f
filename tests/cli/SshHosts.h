// Two ssh "hosts" on this machine for the batch tests: an sshd of the test's own, with
// throwaway host and user keys in a temporary folder, listening on a free loopback port,
// reached through a small ssh wrapper script that GNU parallel is given with --ssh. The
// two hosts are two spellings of the same login, so parallel treats them as two
// machines. The sshd is the test's child and ends with this object, also when the test
// fails.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/TestMedia.h"

namespace tovi::test {

// The program's full path on PATH (or the first of `fixed` that exists); empty when none.
inline std::string FindProgram(const std::string &name, std::initializer_list<const char *> fixed = {}) {
  for (const char *f : fixed)
    if (::access(f, X_OK) == 0) return f;
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

class TSshHosts {
public:
  // Empty when everything needed is there, else what is missing (the test skips then).
  static std::string Missing() {
    std::string missing;
    for (const char *program : {"parallel", "ssh", "ssh-keygen", "rsync"})
      if (FindProgram(program).empty()) missing += std::string(" ") + program;
    if (FindProgram("sshd", {"/usr/sbin/sshd"}).empty()) missing += " sshd";
    return missing;
  }

  // Starts the sshd; `error` says why it did not come up.
  bool Start(std::string *error) {
    const std::string keygen = "ssh-keygen -q -t ed25519 -N '' -f ";
    if (std::system((keygen + "'" + dir_.file("host_key") + "'").c_str()) != 0 ||
        std::system((keygen + "'" + dir_.file("user_key") + "'").c_str()) != 0) {
      *error = "ssh-keygen failed";
      return false;
    }
    std::filesystem::copy_file(dir_.file("user_key.pub"), dir_.file("authorized_keys"));
    port_ = FreePort();
    const passwd *me = ::getpwuid(::geteuid());
    user_ = me ? me->pw_name : "root";
    std::ofstream(dir_.file("sshd_config"))
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_.file("host_key")
        << "\nAuthorizedKeysFile " << dir_.file("authorized_keys") << "\nPidFile " << dir_.file("sshd.pid")
        << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password"
           "\nUsePAM no\nStrictModes no\n";
    std::ofstream(Wrapper())
        << "#!/bin/sh\nexec ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
           " -o BatchMode=yes -o LogLevel=ERROR -i '"
        << dir_.file("user_key") << "' -p " << port_ << " \"$@\"\n";
    ::chmod(Wrapper().c_str(), 0755);
    // sshd running as root wants its privilege separation folder, which a machine
    // without a service manager has not made.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    const std::string sshd = FindProgram("sshd", {"/usr/sbin/sshd"});
    const std::string config = dir_.file("sshd_config"), log = dir_.file("sshd.log");
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen(log.c_str(), "w", stderr);
      ::execl(sshd.c_str(), sshd.c_str(), "-D", "-e", "-f", config.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // Up when a login runs a command.
    for (int attempt = 0; attempt < 200; ++attempt) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (std::system((Wrapper() + " " + Login(0) + " true 2>/dev/null").c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ostringstream text;
    text << std::ifstream(log).rdbuf();
    *error = "sshd did not come up: " + text.str();
    return false;
  }

  ~TSshHosts() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string Wrapper() const { return dir_.file("ssh"); }
  // "user@127.0.0.1" and "127.0.0.1": one login, two hosts to parallel.
  std::string Login(int host) const { return host == 0 ? user_ + "@127.0.0.1" : "127.0.0.1"; }

private:
  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
  }

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string user_;
};

} // namespace tovi::test

/*
 * Runs a child through posix_spawnp with stdin on /dev/null and both stdout and stderr on one
 * pipe, reads that pipe to end of file, then reaps the child and turns spawn failures, non-zero
 * exits and signals into the result's error.
 */
#include "utils/proceso.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace talora::utils {

namespace {

std::string texto_errno(int err) {
    std::string t = std::strerror(err);
    // Lowers only an ASCII capital at the start, so the text reads well after prefixes such as
    // "pipe: ".
    if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] + 32);
    return t;
}

}  // namespace

ResultadoProceso EjecutarProceso(const std::string& programa, const std::vector<std::string>& argumentos,
                                 const std::vector<std::string>& entorno_extra) {
    ResultadoProceso r;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programa.c_str()));
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child gets the parent's environment followed by the extra entries.
    for (char** e = environ; e && *e; ++e) envp.push_back(*e);
    for (const auto& e : entorno_extra) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int tubo[2];
    // O_CLOEXEC keeps both pipe ends out of any other program started meanwhile; the dup2 actions
    // give the child new descriptors 1 and 2 without that flag.
    if (::pipe2(tubo, O_CLOEXEC) != 0) {
        r.error = Error{"pipe: " + texto_errno(errno)};
        return r;
    }
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, which is why `err` is passed
    // on.
    const int err = posix_spawnp(&pid, programa.c_str(), &acciones, nullptr, argv.data(), envp.data());
    // After the spawn the parent's write end is closed, otherwise read would never see end of
    // file.
    posix_spawn_file_actions_destroy(&acciones);
    ::close(tubo[1]);
    if (err != 0) {
        ::close(tubo[0]);
        r.error = Error{"fork/exec " + programa + ": " + texto_errno(err)};
        return r;
    }
    char buf[65536];
    // Reads until end of file, retrying EINTR; any other read error ends the loop with what was
    // collected.
    for (;;) {
        const ssize_t n = ::read(tubo[0], buf, sizeof buf);
        if (n > 0) r.salida.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(tubo[0]);
    int estado = 0;
    // Waiting only after the pipe is drained matters: a child writing more than the pipe holds
    // would block forever if the parent waited first.
    while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(estado)) {
        r.estado = WEXITSTATUS(estado);
        if (r.estado != 0) r.error = Error{"exit status " + std::to_string(r.estado)};
    } else if (WIFSIGNALED(estado)) {
        // A killed child leaves estado at -1.
        r.error = Error{std::string("signal: ") + strsignal(WTERMSIG(estado))};
    }
    return r;
}

}  // namespace talora::utils

// One run per simulation name and folder: process 0 holds a write lock on
// "simname.lock" for the whole run. The system drops the lock when the process
// ends in any way (also when it is killed), so a stale lock cannot block.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/util.h"

namespace {
int lockfd = -1; // kept open until the process ends: closing it would drop the lock
} // namespace

PetscErrorCode RunLock(const char *simname)
{
  PetscFunctionBeginUser;
  PetscMPIInt rank;
  PetscCallMPI(MPI_Comm_rank(PETSC_COMM_WORLD, &rank));
  std::string name;
  PetscCall(FileName(&name, "%s.lock", simname));
  int status[2] = {0, 0}; // 0 locked, 1 held by process status[1], 2 lock failed with errno status[1]
  if (rank == 0 && lockfd < 0) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0) {
      status[0] = 2;
      status[1] = errno;
    } else if (fcntl(fd, F_SETLK, &fl) != 0) {
      status[0] = 2;
      status[1] = errno;
      if (errno == EACCES || errno == EAGAIN) {
        status[0] = 1;
        status[1] = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? (int)fl.l_pid : 0;
      }
      close(fd);
    } else {
      // the holder's process id, for the reader of the folder
      std::string pid = FormatC("%ld\n", (long)getpid());
      if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) != (ssize_t)pid.size()) {
        status[0] = 2;
        status[1] = errno;
        close(fd);
      } else {
        lockfd = fd;
      }
    }
  }
  PetscCallMPI(MPI_Bcast(status, 2, MPI_INT, 0, PETSC_COMM_WORLD));
  PetscCheck(status[0] != 1, PETSC_COMM_WORLD, PETSC_ERR_ARG_WRONGSTATE,
             "Simulation %s is running already in this folder (process %d holds %s)!\n", simname, status[1],
             name.c_str());
  // a file system without locks must not stop the run: it is only not guarded
  bool nolocks = status[0] == 2 && (status[1] == ENOLCK || status[1] == EOPNOTSUPP || status[1] == ENOSYS);
  if (nolocks)
    PetscCall(Print("Warning: cannot lock %s (%s): a second run of the same name in this folder is not stopped\n",
                    name.c_str(), strerror(status[1])));
  PetscCheck(status[0] != 2 || nolocks, PETSC_COMM_WORLD, PETSC_ERR_FILE_OPEN, "Cannot lock %s: %s\n", name.c_str(),
             strerror(status[1]));
  PetscFunctionReturn(0);
}

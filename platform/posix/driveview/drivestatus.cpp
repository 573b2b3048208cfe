// Drive view: the errno map.
#include "platform/posix/driveview/drivestatus.h"

#include <cerrno>

uint16_t DriveStatus(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EBADF:
            return 6;
        case ENOMEM:
            return 8;
        case ENOEXEC:
            return 11;
        case EXDEV:
            return 17;
        case ENOSPC:
        case EDQUOT:
            return 39;
        case EIO:
            return 31;
        default:
            return 5;  // EACCES, EPERM, EROFS, EISDIR, EEXIST, ETXTBSY and the rest
    }
}

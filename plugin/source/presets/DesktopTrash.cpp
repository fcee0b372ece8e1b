#include "presets/DesktopTrash.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <cstdio>
 #include <climits>
 #include <cstdlib>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace nimbrel::trash
{
juce::String encodedPath (const juce::String& absolutePath)
{
    juce::String out;
    for (auto* p = absolutePath.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
            || c == '~' || c == '/')
            out << (char) c;
        else
            out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

#if JUCE_LINUX
namespace
{
bool statOf (const juce::String& path, struct stat& info, bool followLinks = true)
{
    return (followLinks ? stat (path.toRawUTF8(), &info) : lstat (path.toRawUTF8(), &info)) == 0;
}

// A folder we may keep trash in: made when missing (private to us), never through a link.
bool ensurePrivateFolder (const juce::String& path)
{
    if (mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    return statOf (path, info, false) && S_ISDIR (info.st_mode) && info.st_uid == getuid();
}

bool ensureTrash (const juce::String& trash)
{
    return ensurePrivateFolder (trash) && ensurePrivateFolder (trash + "/files") && ensurePrivateFolder (trash + "/info");
}

juce::String dataHome()
{
    if (auto* xdg = getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::String::fromUTF8 (xdg);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + "/.local/share";
}

// The device of a path, or of its nearest existing parent folder.
bool deviceOf (juce::File f, dev_t& device)
{
    for (int depth = 0; depth < 256; ++depth, f = f.getParentDirectory())
    {
        struct stat info {};
        if (statOf (f.getFullPathName(), info))
        {
            device = info.st_dev;
            return true;
        }
        if (f.isRoot())
            return false;
    }
    return false;
}

// The top folder of the mount that holds a folder.
juce::File mountTopOf (juce::File folder, dev_t device)
{
    while (! folder.isRoot())
    {
        struct stat info {};
        const auto parent = folder.getParentDirectory();
        if (! statOf (parent.getFullPathName(), info) || info.st_dev != device)
            break;
        folder = parent;
    }
    return folder;
}

// The home trash, made when missing, or empty when it cannot be used. The Trash folder itself
// may be a link (a common dotfile set-up) when what it leads to is a folder of the user's own;
// the path returned is that folder's.
juce::String homeTrash()
{
    if (! juce::File (dataHome()).createDirectory().wasOk())
        return {};
    const auto path = dataHome() + "/Trash";
    if (mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return {};
    char real[PATH_MAX];
    if (realpath (path.toRawUTF8(), real) == nullptr)
        return {};
    const auto resolved = juce::String::fromUTF8 (real);
    struct stat info {};
    if (! statOf (resolved, info, false) || ! S_ISDIR (info.st_mode) || info.st_uid != getuid())
        return {};
    return ensureTrash (resolved) ? resolved : juce::String();
}

// The trash of the mount a file is on, or empty: $topdir/.Trash/<uid> when $topdir/.Trash is a
// sticky folder and not a link, else $topdir/.Trash-<uid>; each made when missing, and used only
// as a folder of the user's own that is not a link (another user may have put either there).
juce::String mountTrashFor (const juce::File& file, dev_t device)
{
    const auto top = mountTopOf (file.getParentDirectory(), device).getFullPathName();
    const auto base = top == "/" ? juce::String() : top;
    const auto uid = juce::String ((int) getuid());

    struct stat shared {};
    if (statOf (base + "/.Trash", shared, false) && S_ISDIR (shared.st_mode) && (shared.st_mode & S_ISVTX) != 0
        && ensureTrash (base + "/.Trash/" + uid))
        return base + "/.Trash/" + uid;
    if (ensureTrash (base + "/.Trash-" + uid))
        return base + "/.Trash-" + uid;
    return {};
}

// Claims a name in the trash by creating its entry exclusively; returns the open entry or -1.
int claimName (const juce::String& trash, const juce::File& file, juce::String& name)
{
    const auto stem = file.getFileNameWithoutExtension(), extension = file.getFileExtension();
    for (int n = 1; n <= 1000; ++n)
    {
        name = n == 1 ? file.getFileName() : stem + "." + juce::String (n) + extension;
        // A file left in files/ without its entry keeps its name too.
        struct stat taken {};
        if (statOf (trash + "/files/" + name, taken, false))
            continue;
        const int fd = open ((trash + "/info/" + name + ".trashinfo").toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool writeAll (int fd, const char* p, size_t left)
{
    while (left > 0)
    {
        const auto n = write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= (size_t) n;
    }
    return true;
}

// Copies a regular file to a new file (never through a link) and flushes it to disk.
bool copyFile (const juce::String& from, const juce::String& to, mode_t mode)
{
    const int in = open (from.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = open (to.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    bool ok = out >= 0;
    char buffer[16384];
    while (ok)
    {
        const auto n = read (in, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = n == 0;
            break;
        }
        ok = writeAll (out, buffer, (size_t) n);
    }
    ok = ok && fsync (out) == 0;
    if (out >= 0 && close (out) != 0)
        ok = false;
    close (in);
    if (! ok && out >= 0)
        unlink (to.toRawUTF8());
    return ok;
}

// Into one trash: the entry first, then the file, renamed when it is on the trash's mount and
// otherwise copied and then removed. Anything half done is undone.
bool moveInto (const juce::String& trash, const juce::File& file, const struct stat& info, juce::Time deletionTime)
{
    const auto path = file.getFullPathName();
    juce::String name;
    const int entry = claimName (trash, file, name);
    if (entry < 0)
        return false;

    const auto entryPath = trash + "/info/" + name + ".trashinfo";
    const auto target = trash + "/files/" + name;
    const auto text = "[Trash Info]\nPath=" + encodedPath (path) + "\nDeletionDate=" + deletionTime.formatted ("%Y-%m-%dT%H:%M:%S") + "\n";
    const bool written = writeAll (entry, text.toRawUTF8(), text.getNumBytesAsUTF8());
    close (entry);
    if (written)
    {
        if (rename (path.toRawUTF8(), target.toRawUTF8()) == 0)
            return true;
        if (errno == EXDEV && S_ISREG (info.st_mode) && copyFile (path, target, info.st_mode))
        {
            if (unlink (path.toRawUTF8()) == 0)
                return true;
            unlink (target.toRawUTF8());
        }
    }
    unlink (entryPath.toRawUTF8());
    return false;
}
} // namespace

Outcome moveToTrash (const juce::File& file, juce::Time deletionTime)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    if (! statOf (path, info, false))
        return Outcome::failed;

    // A file on the home trash's mount goes there; one on another mount goes to that mount's
    // trash, and when that cannot be used (none can be made, or what is there fails its checks),
    // to the home trash after all, copied across.
    const auto home = homeTrash();
    struct stat homeInfo {};
    if (home.isNotEmpty() && statOf (home, homeInfo) && homeInfo.st_dev == info.st_dev)
        return moveInto (home, file, info, deletionTime) ? Outcome::trashed : Outcome::failed;

    if (home.isEmpty())
    {
        // Without a home trash a file on the home folder's own mount has nowhere to go.
        dev_t homeDevice {};
        if (deviceOf (juce::File (dataHome()), homeDevice) && homeDevice == info.st_dev)
            return Outcome::noTrash;
    }
    if (const auto own = mountTrashFor (file, info.st_dev); own.isNotEmpty())
        return moveInto (own, file, info, deletionTime) ? Outcome::trashed : Outcome::failed;
    if (home.isNotEmpty())
        return moveInto (home, file, info, deletionTime) ? Outcome::trashed : Outcome::failed;
    return Outcome::noTrash;
}
#else
Outcome moveToTrash (const juce::File& file, juce::Time)
{
    return file.moveToTrash() ? Outcome::trashed : Outcome::noTrash;
}
#endif
} // namespace nimbrel::trash

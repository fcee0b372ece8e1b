#include "presets/DesktopTrash.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <cstdio>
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

// The trash for a file on another mount than the home trash, or empty.
juce::String mountTrashFor (const juce::File& file, dev_t device)
{
    const auto top = mountTopOf (file.getParentDirectory(), device).getFullPathName();
    const auto base = top == "/" ? juce::String() : top;
    const auto uid = juce::String ((int) getuid());

    // A shared .Trash counts only as a real, sticky folder (else others could swap it for a link).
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

bool writeAll (int fd, const juce::String& text)
{
    const auto* p = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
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
} // namespace

Outcome moveToTrash (const juce::File& file, juce::Time deletionTime)
{
    const auto path = file.getFullPathName();
    struct stat info {};
    if (! statOf (path, info, false))
        return Outcome::failed;

    const auto homeTrash = dataHome() + "/Trash";
    dev_t homeDevice {};
    juce::String trash;
    if (deviceOf (juce::File (homeTrash), homeDevice) && homeDevice == info.st_dev)
        trash = juce::File (dataHome()).createDirectory().wasOk() && ensureTrash (homeTrash) ? homeTrash : juce::String();
    else
        trash = mountTrashFor (file, info.st_dev);
    if (trash.isEmpty())
        return Outcome::noTrash;

    juce::String name;
    const int entry = claimName (trash, file, name);
    if (entry < 0)
        return Outcome::failed;

    const auto entryPath = trash + "/info/" + name + ".trashinfo";
    const auto text = "[Trash Info]\nPath=" + encodedPath (path) + "\nDeletionDate=" + deletionTime.formatted ("%Y-%m-%dT%H:%M:%S") + "\n";
    const bool written = writeAll (entry, text);
    close (entry);
    if (written && rename (path.toRawUTF8(), (trash + "/files/" + name).toRawUTF8()) == 0)
        return Outcome::trashed;

    unlink (entryPath.toRawUTF8());
    return Outcome::failed;
}
#else
Outcome moveToTrash (const juce::File& file, juce::Time)
{
    return file.moveToTrash() ? Outcome::trashed : Outcome::noTrash;
}
#endif
} // namespace nimbrel::trash

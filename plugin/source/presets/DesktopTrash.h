#pragma once

#include <juce_core/juce_core.h>

// The desktop's trash as file managers keep it (the freedesktop.org trash convention): a file
// goes to the trash of its own mount with an entry recording where it came from and when, so the
// file manager can put it back.
namespace nimbrel::trash
{
enum class Outcome
{
    trashed,   // moved, with its entry
    noTrash,   // neither its mount nor the home folder has a trash that can be used: the caller
               // may delete it outright
    failed     // a trash exists but the move did not happen; the file is where it was
};

// Linux: the home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash; it may be a link to a
// folder of the user's own) for a file on the home trash's mount, else $topdir/.Trash/<uid> (under
// a sticky, non-link .Trash) or $topdir/.Trash-<uid> on the file's own mount, each only as a
// non-link folder of the user's own; when that mount has no such trash, the home trash after all
// (copied, then removed). A name taken in the trash gets ".2", ".3" ... before its extension.
// Elsewhere: the system's own trash.
Outcome moveToTrash (const juce::File& file, juce::Time deletionTime = juce::Time::getCurrentTime());

// The Path value of an entry: the absolute path with every byte but letters, digits, "-._~" and
// "/" written as %XX.
juce::String encodedPath (const juce::String& absolutePath);
} // namespace nimbrel::trash

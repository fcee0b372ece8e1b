// nimbrel-webhelper: shows the editor's page in a WebKitGTK view inside a GtkPlug, for the
// plug-in to embed by XEmbed. GTK and WebKit live here, never in the host's process: a fork of
// a running host that then starts GTK shares the host's X connection and brings the host down.
//
// Started by the plug-in with exec, control socket on fd 3 (lines of text):
//   in:  "page <address>"  the page's own address (once); the view loads it and stays on it
//        "load <url>"      navigate, subject to the same rule
//        "keys <other> <escape>"  where key events go, "page" or "host", for Escape and for
//                          every other key (the plug-in decides; until told, the page gets all)
//   out: "plug <window id>" once the plug window exists
//        "key page"        a key event left to the page
//        "key host <down|up> <keyval> <unicode> <state>"  a key event the page did not get
// The helper quits when the socket closes (the editor closed) or when its parent dies, whichever
// of the parent's threads started it.
// The address travels on the socket, not on argv: it carries the server's token, and a
// process's arguments are readable by every local user.

#include "editor/PageNavigationPolicy.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr int controlFd = 3;
constexpr guint parentCheckMs = 250;

struct Helper
{
    WebKitWebView* view = nullptr;
    std::string pageAddress;
    std::string pending;
    bool keysToPage = true;
    bool escapeToPage = true;
    // The last press and release left to the page: WebKit hands a key the page did not use back to
    // the window (after the key's release, seen here), which must not count it twice.
    struct SeenKey
    {
        guint32 time = 0;
        guint keyValue = 0;
    } lastPress, lastRelease;
};

void sendLine (const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = send (controlFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit (0);
        done += (size_t) n;
    }
}

void handleLine (Helper& helper, const std::string& line)
{
    if (line.rfind ("page ", 0) == 0)
    {
        if (! helper.pageAddress.empty())
            return;
        helper.pageAddress = line.substr (5);
        webkit_web_view_load_uri (helper.view, helper.pageAddress.c_str());
    }
    else if (line.rfind ("load ", 0) == 0)
    {
        const auto url = line.substr (5);
        if (ov::isAllowedPageNavigation (helper.pageAddress, url))
            webkit_web_view_load_uri (helper.view, url.c_str());
    }
    else if (line.rfind ("keys ", 0) == 0)
    {
        const auto routes = line.substr (5);
        helper.keysToPage = routes.rfind ("page ", 0) == 0;
        helper.escapeToPage = routes.size() > 4 && routes.compare (routes.size() - 5, 5, " page") == 0;
    }
}

// Runs before the view sees the key: a key the page does not want never reaches it, and the
// plug-in hands it on instead.
gboolean onKey (GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto& helper = *static_cast<Helper*> (data);
    const bool toPage = event->keyval == GDK_KEY_Escape ? helper.escapeToPage : helper.keysToPage;
    if (toPage)
    {
        auto& last = event->type == GDK_KEY_PRESS ? helper.lastPress : helper.lastRelease;
        if (event->time == last.time && event->keyval == last.keyValue)
            return FALSE;
        last = { event->time, event->keyval };
        sendLine ("key page");
        return FALSE;
    }
    sendLine (std::string ("key host ") + (event->type == GDK_KEY_PRESS ? "down " : "up ") + std::to_string (event->keyval) + " "
              + std::to_string (gdk_keyval_to_unicode (event->keyval)) + " " + std::to_string (event->state));
    return TRUE;
}

gboolean onControl (gint fd, GIOCondition, gpointer data)
{
    auto& helper = *static_cast<Helper*> (data);
    char buffer[4096];
    for (;;)
    {
        const auto n = read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return G_SOURCE_CONTINUE;
        // End of file: the editor closed or the host went away.
        if (n <= 0)
            _exit (0);
        helper.pending.append (buffer, (size_t) n);
        // A line longer than any address we send means a confused peer.
        if (helper.pending.size() > 65536)
            _exit (2);
        for (auto eol = helper.pending.find ('\n'); eol != std::string::npos; eol = helper.pending.find ('\n'))
        {
            handleLine (helper, helper.pending.substr (0, eol));
            helper.pending.erase (0, eol + 1);
        }
    }
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& helper = *static_cast<Helper*> (data);
    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        {
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
            if (uri != nullptr && ov::isAllowedPageNavigation (helper.pageAddress, uri))
                webkit_policy_decision_use (decision);
            else
                webkit_policy_decision_ignore (decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Links leave through the page's openExternalUrl event, never through the view.
            webkit_policy_decision_ignore (decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        default:
            return FALSE;
    }
}

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    webkit_web_view_reload (view);
}

gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    // The page is an instrument panel: no browser menu (back, reload, open in new window).
    return TRUE;
}
} // namespace

int main (int argc, char** argv)
{
    long parent = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--parent") == 0)
            parent = std::strtol (argv[i + 1], nullptr, 10);

    // A host that died before the helper got here.
    if (parent <= 0 || getppid() != (pid_t) parent)
        return 1;

    if (fcntl (controlFd, F_SETFD, FD_CLOEXEC) != 0)
        return 1;
    fcntl (controlFd, F_SETFL, fcntl (controlFd, F_GETFL) | O_NONBLOCK);

    // WebKitGTK cannot embed into an X11 window from the Wayland backend.
    gdk_set_allowed_backends ("x11");
    if (! gtk_init_check (nullptr, nullptr))
        return 1;

    static Helper helper;

    auto* settings = webkit_settings_new();
    // The plug-in's editor has always run WebKit without GPU compositing on Linux; embedded
    // composited views stay blank under some X servers (Xvfb among them).
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);

    // Nothing of the page (its token-bearing address included) is kept on disk.
    auto* context = webkit_web_context_new_ephemeral();
    helper.view = WEBKIT_WEB_VIEW (webkit_web_view_new_with_context (context));
    webkit_web_view_set_settings (helper.view, settings);
    // The page's own background until its first paint, instead of a white flash.
    const GdkRGBA pageBackground { 0x18 / 255.0, 0x16 / 255.0, 0x17 / 255.0, 1.0 };
    webkit_web_view_set_background_color (helper.view, &pageBackground);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), &helper);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    g_signal_connect (helper.view, "context-menu", G_CALLBACK (onContextMenu), nullptr);

    auto* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (helper.view));
    // The embedder destroyed its window: nothing left to show.
    g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { _exit (0); }), nullptr);
    g_signal_connect (plug, "key-press-event", G_CALLBACK (onKey), &helper);
    g_signal_connect (plug, "key-release-event", G_CALLBACK (onKey), &helper);
    gtk_widget_show_all (plug);
    // The plug window and its XEmbed info must exist at the X server before the plug-in
    // reparents it; unflushed, a busy machine let the embedding fail (1 time in 30).
    gdk_display_sync (gdk_display_get_default());

    sendLine ("plug " + std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))));

    g_unix_fd_add (controlFd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onControl, &helper);
    // The socket's end of file is the usual sign that the host is gone. A child the host forked
    // without exec can keep the host's end open, so a host that died is also seen as a change
    // of parent. PR_SET_PDEATHSIG is no use here: it fires when the host's thread that started
    // the helper ends, and hosts open editors from threads that come and go.
    g_timeout_add (parentCheckMs, +[] (gpointer expected) -> gboolean
                   {
                       if (getppid() != (pid_t) GPOINTER_TO_INT (expected))
                           _exit (0);
                       return G_SOURCE_CONTINUE;
                   }, GINT_TO_POINTER ((int) parent));
    gtk_main();
    return 0;
}

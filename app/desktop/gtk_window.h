#pragma once
// One top-level GTK window of the shell. It is created centred at its size,
// with its minimum size, its content and its title, and stays hidden until
// front(). Size and minimum are the content's, also when a header bar is
// added above it. Closing it (the title bar's button, or close()) only hides it; a
// window with a delegate then tells the shell (AppShell::windowWillClose),
// which may drop it. Becoming the active window, being iconified and being
// restored re-announce the visibility (AppShell::windowStateChanged). A
// window without a delegate (the floor-plan editor) tells nobody.
//
// The GTK window is destroyed with this object. A see-through window (where
// the screen composites; useSeeThroughWindow) paints no background of its
// own, so its content's colour, translucent or not, is what shows; every
// other window paints the theme's opaque window background behind its
// content.
#include <memory>

#include "app/shell/app_shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace orvello {

class GtkShellWindow : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
public:
    // `content` is taken (a floating reference is sunk, another one added).
    static std::shared_ptr<GtkShellWindow> create(const WindowSpec& spec, GtkWidget* content,
                                                  std::weak_ptr<AppShell> delegate, bool hasDelegate, bool seeThrough);
    ~GtkShellWindow() override;
    GtkShellWindow(const GtkShellWindow&) = delete;
    GtkShellWindow& operator=(const GtkShellWindow&) = delete;

    bool isVisible() const override;
    bool isMiniaturized() const override { return iconified_; }
    void front() override;
    void close() override;

    GtkWindow* window() const;

private:
    GtkShellWindow(std::weak_ptr<AppShell> delegate, bool hasDelegate)
        : delegate_(std::move(delegate)), hasDelegate_(hasDelegate) {}
    static int onDelete(GtkWidget* widget, void* event, void* data);
    static int onState(GtkWidget* widget, void* event, void* data);
    static void onActive(void* object, void* spec, void* data);
    void stateChanged();

    GtkWidget* window_ = nullptr;
    std::weak_ptr<AppShell> delegate_;
    bool hasDelegate_;
    bool iconified_ = false;
};

// A modal alert with a message and an informative text; answers the index of
// the chosen button. The first button is the default (Return); no buttons
// means one "OK". Dismissing the alert without a button answers the default.
// While it runs, `*showing` (when given) is the alert's dialog, so that
// dismissAlert() can end it from a handler of the nested main loop.
int runGtkAlert(GtkWindow* parent, const std::string& message, const std::string& information,
                const std::vector<std::string>& buttons, GtkWidget** showing = nullptr);
// Ends the alert `showing` names, if any, as if it was dismissed.
void dismissAlert(GtkWidget* showing);

}  // namespace orvello

// Which GL context is current on a thread, taken so that it can be made current
// there again after the library has made one of its own current.
//
// A process may hold two copies of the window library: an application links its
// own and loads the engine plug-in's DLL, which carries another. Each copy keeps
// its own record of the context current on a thread and knows nothing of what
// the other made current: through the DLL's copy the application's context reads
// as none. So on Windows what is current is taken from the system (WGL's current
// rendering and device contexts) and given back through it, whichever copy made
// it current, while the window library's own record is kept right for the
// contexts it made. Where a process holds one copy (the X11 build), the window
// library's record is what is current.
#pragma once

struct GLFWwindow;

namespace hmd::client::gl {

class CurrentContext {
public:
    // What is current on the calling thread now (perhaps nothing).
    static CurrentContext ofCallingThread();
    // Leaves the calling thread without a current context, whichever copy of the
    // window library made it current.
    static void release();

    // Makes what was taken current on the calling thread again; none when
    // nothing was.
    void restore() const;

private:
    GLFWwindow* mWindow = nullptr;  // this copy's record
#ifdef _WIN32
    void* mContext = nullptr;  // the system's: WGL's rendering and device contexts
    void* mDevice = nullptr;
#endif
};

}  // namespace hmd::client::gl

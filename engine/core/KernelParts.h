#pragma once
// The kernel's own parts, and the composition that builds the services of the layers above
// the core into it.
class CStr;

namespace tln {

class ClassManager;
class Kernel;
namespace cmn { class XmlFile; }

// The registry of named objects: made once (true when it exists), emptied and freed at the end.
bool OpenNamedObjects();
void CloseNamedObjects();

// What the kernel asks of the layers above the core. Every program links exactly one
// composition, which defines g_kernelComposition: the engine's, which creates every service,
// or a smaller one that a lower layer's test program builds its kernel with. A missing entry
// means the program has no such service. The table is constant-initialised, so it is there
// for the kernel built by the program's first allocation.
struct KernelComposition {
  // The class records the kernel starts with, in the order of their indices.
  void (*registerClasses)(ClassManager& classes);
  // Creates the services (configuration, file server, script server ...); a service it cannot
  // create stops the program.
  void (*createServices)(Kernel& kernel);
  // Takes them down, before the kernel's own parts.
  void (*destroyServices)(Kernel& kernel);
  bool (*initFileServer)(Kernel& kernel, const CStr& dataRoot);
  cmn::XmlFile* (*createXmlFile)();
};

extern const KernelComposition g_kernelComposition;

}  // namespace tln

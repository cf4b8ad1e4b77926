#pragma once
// The renderer as the layers below the application reach it. The application, which loads the
// renderer plug-in, installs the query when it is built; script classes and the console ask
// through it. No query installed: no renderer.

namespace tln {

class IRenderer;

using RendererQuery = IRenderer* (*)();
void SetRendererQuery(RendererQuery query);
// The renderer the query gives, or null.
IRenderer* CurrentRenderer();

}  // namespace tln

#pragma once
// What joins an application to the layers below it: the hooks through which they reach it,
// installed as it is made and taken back as it goes. The program's composition supplies it
// (engine/compose/); without one an application is joined to nothing.
namespace tln {

class Application;

struct ApplicationWiring {
  // Called by the constructor once the application is the current one (g_App).
  void (*connect)(Application& app) = nullptr;
  // Called by the destructor of the current application, after g_App is cleared.
  void (*disconnect)(Application& app) = nullptr;
};

// Not copied: it must outlive its installation. Null uninstalls.
void SetApplicationWiring(const ApplicationWiring* wiring);
const ApplicationWiring* GetApplicationWiring();

}  // namespace tln

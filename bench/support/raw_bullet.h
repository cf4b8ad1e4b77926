#pragma once
// The raw Bullet side of the physics benchmarks: the world the engine's physics layer makes
// (gravity 9.8 down, eight solver iterations) and bodies added with the engine's defaults, so
// that both sides step the same simulation.
#include <btBulletDynamicsCommon.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tln_bench {

struct RawBulletWorld {
  RawBulletWorld()
      : configuration(std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>()),
        dispatcher(std::make_unique<btCollisionDispatcher>(configuration.get())),
        broadphase(std::make_unique<btDbvtBroadphase>()),
        solver(std::make_unique<btSequentialImpulseConstraintSolver>()),
        world(std::make_unique<btSoftRigidDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                         configuration.get())) {
    world->setGravity(btVector3(0, -9.8f, 0));
    world->getSolverInfo().m_numIterations = 8;
  }
  ~RawBulletWorld() {
    for (auto& body : bodies) world->removeRigidBody(body.get());
  }
  RawBulletWorld(const RawBulletWorld&) = delete;
  RawBulletWorld& operator=(const RawBulletWorld&) = delete;

  // A body of the shape at `at` (mass 0: static) with the given damping.
  void Add(btCollisionShape* shape, const btVector3& at, btScalar mass, btScalar linearDamping,
           btScalar angularDamping) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform.setIdentity();
    info.m_startWorldTransform.setOrigin(at);
    bodies.push_back(std::make_unique<btRigidBody>(info));
    bodies.back()->setDamping(linearDamping, angularDamping);
    bodies.back()->setSleepingThresholds(0.15f, 0.14f);
    // Bullet multiplies the two sides' values: these give the default material's 0.5 and 0.
    bodies.back()->setFriction(std::sqrt(0.5f));
    bodies.back()->setRestitution(0.0f);
    world->addRigidBody(bodies.back().get());
  }
  // The engine's steps: whole 0.02 s steps of the frames' accumulated time.
  void Step(double& accumulated, double frame) {
    accumulated += frame;
    while (accumulated + 1e-9 >= 0.02) {
      world->stepSimulation(0.02f, 0, 0.02f);
      accumulated -= 0.02;
    }
  }

  std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btDbvtBroadphase> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<btSoftRigidDynamicsWorld> world;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

}  // namespace tln_bench

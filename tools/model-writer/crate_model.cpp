/*
 * Builds a one-box physics model as two in-memory files, an XML description and a binary image.
 * The two are tied together by the name "crate" and by index 0, so a rename or reordering has to
 * be made in both.
 */
#include "crate_model.h"

#include "tests/support/model_file.h"

namespace model_writer {

std::vector<std::pair<std::string, std::string>> CrateFiles() {
  // Mesh and collision geometry share these corners, so the drawn box and the solid one coincide.
  // With y from 0 to 1 the origin lies in the middle of the bottom face.
  const CVector low(-0.5f, 0.0f, -0.5f), high(0.5f, 1.0f, 0.5f);
  tln_test::ModelFileSpec s;
  s.meshes = {tln_test::WriteMeshBlock(tln_test::FacedBoxMesh("crate", low, high))};
  s.geometries = {tln_test::WriteGeometryBlock(tln_test::BoxGeometry("crate", low, high))};
  const std::string xml =
      "<?xml version=\"1.0\" ?>\n"
      "<Model>\n"
      "  <Meshes>\n"
      "    <Mesh index=\"0\" name=\"crate\" mass=\"1\">\n"
      "      <Skins><Skin name=\"default\" materialName=\"data/materials/_crv_dummy.mat\" default=\"1\"/></Skins>\n"
      "    </Mesh>\n"
      "  </Meshes>\n"
      "  <Physics type=\"decoration\">\n"
      "    <Geometries><Geometry index=\"0\" materialFromMeshIndex=\"0\" collisionGroup=\"Dynamic\"/></Geometries>\n"
      "    <RigidBodies>\n"
      "      <RigidBody name=\"crate\">\n"
      "        <Geometries><Geometry name=\"crate\"/></Geometries>\n"
      "        <Meshes><Mesh name=\"crate\"/></Meshes>\n"
      "      </RigidBody>\n"
      "    </RigidBodies>\n"
      "  </Physics>\n"
      "</Model>\n";
  return {{"data/models/sample/crate/model.xml", xml},
          {"data/models/sample/crate/model.bin", tln_test::AsText(tln_test::WriteModelFile(s))}};
}

}  // namespace model_writer

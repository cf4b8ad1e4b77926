// Writes the lib3ds-made 3DS fixtures of the geometry tests into the folder given:
//
//   build/release/tests/tln_make_3ds_fixtures tests/data/geometry/3ds
//
// "no_materials.3ds": one mesh of 4 faces (a square of two triangles and a second square above
// it) and no material. "materials.3ds": material "red" (diffuse 1, 0, 0, shininess 0.5) and
// material "sea" (diffuse 0, 1, 0.2); mesh "a_red" (two faces, both red), mesh "b_empty" (three points, no face),
// mesh "c_plain" (one face without a material) and mesh "d_sea" (one face, sea). lib3ds
// writes meshes and materials sorted by name, so the names give the file order.
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

Lib3dsMesh* NewMesh(const char* name, int points, const float (*p)[3], int faces, const int (*f)[3],
                    const char* material) {
  Lib3dsMesh* mesh = lib3ds_mesh_new(name);
  lib3ds_mesh_new_point_list(mesh, points);
  for (int i = 0; i < points; ++i) {
    for (int k = 0; k < 3; ++k) mesh->pointL[i].pos[k] = p[i][k];
  }
  if (faces > 0) lib3ds_mesh_new_face_list(mesh, faces);
  for (int i = 0; i < faces; ++i) {
    for (int k = 0; k < 3; ++k) mesh->faceL[i].points[k] = static_cast<Lib3dsWord>(f[i][k]);
    std::snprintf(mesh->faceL[i].material, sizeof mesh->faceL[i].material, "%s", material);
  }
  return mesh;
}

Lib3dsMaterial* NewMaterial(const char* name, float r, float g, float b, float shininess) {
  Lib3dsMaterial* m = lib3ds_material_new();
  std::snprintf(m->name, sizeof m->name, "%s", name);
  m->diffuse[0] = r;
  m->diffuse[1] = g;
  m->diffuse[2] = b;
  m->diffuse[3] = 1.0f;
  m->shininess = shininess;
  return m;
}

bool Save(Lib3dsFile* file, const std::string& path) {
  const bool ok = lib3ds_file_save(file, path.c_str());
  lib3ds_file_free(file);
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];

  const float squares[8][3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}, {2, 0, 2},
                               {0, 3, 0}, {2, 3, 0}, {0, 3, 2}, {2, 3, 2}};
  const int squareFaces[4][3] = {{0, 1, 2}, {1, 3, 2}, {4, 6, 5}, {5, 6, 7}};
  Lib3dsFile* plain = lib3ds_file_new();
  lib3ds_file_insert_mesh(plain, NewMesh("squares", 8, squares, 4, squareFaces, ""));
  if (!Save(plain, folder + "/no_materials.3ds")) return 1;

  Lib3dsFile* file = lib3ds_file_new();
  lib3ds_file_insert_material(file, NewMaterial("red", 1.0f, 0.0f, 0.0f, 0.5f));
  lib3ds_file_insert_material(file, NewMaterial("sea", 0.0f, 1.0f, 0.2f, 0.2f));
  const float quad[4][3] = {{-1, -1, 5}, {1, -1, 5}, {-1, 1, 5}, {1, 1, 5.5f}};
  const int quadFaces[2][3] = {{0, 1, 2}, {1, 3, 2}};
  lib3ds_file_insert_mesh(file, NewMesh("a_red", 4, quad, 2, quadFaces, "red"));
  const float loose[3][3] = {{7, 7, 7}, {8, 7, 7}, {7, 8, 7}};
  lib3ds_file_insert_mesh(file, NewMesh("b_empty", 3, loose, 0, nullptr, ""));
  const float tri[3][3] = {{0.25f, 0.5f, -3}, {4, 0.5f, -3}, {0.25f, 6, -2.5f}};
  const int triFace[1][3] = {{0, 1, 2}};
  lib3ds_file_insert_mesh(file, NewMesh("c_plain", 3, tri, 1, triFace, ""));
  const float far[3][3] = {{10, 0, 0}, {10, 1, 0}, {10, 0, 1}};
  lib3ds_file_insert_mesh(file, NewMesh("d_sea", 3, far, 1, triFace, "sea"));
  if (!Save(file, folder + "/materials.3ds")) return 1;
  return 0;
}
